// The five modal dialogs. Each reads its own dialog state from the state signal in App's
// context, renders nothing while that state is absent, and forwards every answer to one
// controller operation. UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/naming/convention.hpp"
#include "ui/state.hpp"
#include "webui/node.hpp"

namespace ui {

webui::Node SlashDialogModal();
webui::Node WizardDialogModal();
webui::Node ProjectDialogModal();
webui::Node RollbackDialogModal();
webui::Node EssenceDialogModal();

// What the wizard calls a segment role ("RX/EP" for Rx).
std::string_view segment_role_label(core::SegmentRole role);

// The line under one rename point of the history dialog: what undoing that run does to
// `folder`, worded by the run's operation (a copy run's rollback deletes the copies).
std::string rename_point_sub(const RenamePointView& point, const std::filesystem::path& folder);

}  // namespace ui
