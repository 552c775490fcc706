// The bridge between the window and the core, in its parts: the job events and how they
// change the state (job_events.hpp), the threads and their owner (workers.hpp), the
// reading work (analysis_work.hpp), the work that changes files (run_work.hpp), the state
// the window opens with (startup.hpp) and the project operations (projects.hpp).
#pragma once

#include "ui/analysis_work.hpp"
#include "ui/job_events.hpp"
#include "ui/projects.hpp"
#include "ui/run_work.hpp"
#include "ui/startup.hpp"
#include "ui/workers.hpp"
