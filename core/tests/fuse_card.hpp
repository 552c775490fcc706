// A camera card for tests: a FAT or exFAT image mounted through FUSE in a scratch folder, as
// cards and shuttle drives are mounted (no no-replace rename, no hard links, no permission
// bits, names that fold case). Tests skip with a message where FUSE or the tools are missing.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "scratch_folder.hpp"

namespace core::testing {

enum class CardFormat { Fat, ExFat };

inline const char* card_format_name(CardFormat format) {
  return format == CardFormat::Fat ? "Fat" : "ExFat";
}

class FuseCard : public ::testing::TestWithParam<CardFormat> {
 protected:
  void SetUp() override {
    const std::filesystem::path image = dir_ / "card.img";
    std::filesystem::create_directory(card_);
    const std::string img = "'" + image.string() + "'";
    const std::string at = "'" + card_.string() + "'";
    bool made = ::access("/dev/fuse", R_OK | W_OK) == 0;
    if (made && GetParam() == CardFormat::Fat) {
      made = std::system(("truncate -s 64M " + img + " && mkfs.vfat " + img +
                          " >/dev/null 2>&1 && fusefat -o rw+ " + img + " " + at + " >/dev/null 2>&1")
                             .c_str()) == 0;
    } else if (made) {
      // exfat-fuse wants a block device: the image goes through a loop device.
      made = std::system(("truncate -s 64M " + img + " && mkfs.exfat " + img + " >/dev/null 2>&1")
                             .c_str()) == 0 &&
             attach_loop(image) &&
             std::system(("mount.exfat-fuse " + loop_ + " " + at + " >/dev/null 2>&1").c_str()) == 0;
    }
    if (!made || !mounted()) {
      GTEST_SKIP() << "no FUSE " << card_format_name(GetParam())
                   << " mount here (needs /dev/fuse and dosfstools + fusefat or exfatprogs + "
                      "exfat-fuse)";
    }
    mounted_ = true;
  }

  void TearDown() override {
    if (mounted_) {
      (void)std::system(("fusermount -u '" + card_.string() + "'").c_str());
    }
    if (!loop_.empty()) {
      (void)std::system(("losetup -d " + loop_ + " 2>/dev/null").c_str());
    }
  }

  bool attach_loop(const std::filesystem::path& image) {
    FILE* out = ::popen(("losetup -f --show '" + image.string() + "' 2>/dev/null").c_str(), "r");
    if (out == nullptr) {
      return false;
    }
    char buf[256] = {};
    const bool read = std::fgets(buf, sizeof buf, out) != nullptr;
    ::pclose(out);
    loop_ = read ? std::string(buf) : std::string();
    while (!loop_.empty() && (loop_.back() == '\n' || loop_.back() == ' ')) {
      loop_.pop_back();
    }
    return loop_.rfind("/dev/loop", 0) == 0;
  }

  bool mounted() const {
    std::ifstream mounts("/proc/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
      if (line.find(" " + card_.string() + " ") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  ScratchFolder dir_;
  std::filesystem::path card_ = dir_ / "card";
  bool mounted_ = false;
  std::string loop_;  // the loop device of an exFAT image
};

}  // namespace core::testing
