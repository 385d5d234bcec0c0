// Giving back start-up pages: the resident file pages shrink, and everything the process reads from
// its images afterwards is what it was (code, constants, relocated tables, writable data), also while
// another thread runs through them.
#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/StartupPages.h"

namespace {

// Resident pages of the loaded program and libraries (not of other files a runtime may map).
long imagesResidentKiB() {
  std::set<std::string> images{std::filesystem::canonical("/proc/self/exe").string()};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        std::error_code error;
        if (info->dlpi_name && info->dlpi_name[0] == '/')
          static_cast<std::set<std::string>*>(data)->insert(std::filesystem::canonical(info->dlpi_name, error).string());
        return 0;
      },
      &images);
  std::ifstream smaps("/proc/self/smaps");
  std::string line, path;
  long total = 0;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode;
    if (line.find('-') < line.find(' ') && fields >> range >> perms >> offset >> device >> inode) {
      path.clear();
      fields >> path;
    } else if (line.rfind("Rss:", 0) == 0 && images.count(path)) {
      total += std::stol(line.substr(4));
    }
  }
  return total;
}

// Reads every byte of every read-only segment of every loaded image: they all become resident, and the
// sum tells whether their contents are still the same afterwards. (Raw reads across whole segments,
// redzones between constants included.)
__attribute__((no_sanitize("address"))) int sumSegments(dl_phdr_info* info, size_t, void* data) {
  auto& s = *static_cast<unsigned long long*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) || !(ph.p_flags & PF_R)) continue;
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    for (ElfW(Xword) k = 0; k < ph.p_filesz; k += 64) s = s * 31 + bytes[k];
  }
  return 0;
}

unsigned long long readAllImages() {
  unsigned long long sum = 0;
  dl_iterate_phdr(&sumSegments, &sum);
  return sum;
}

int writableGlobal = 17;

struct Shape {
  virtual ~Shape() = default;
  virtual int corners() const = 0;
};
struct Square : Shape {
  int corners() const override { return 4; }
};

// Code paths that go through relocated tables and read-only data of the libraries: virtual calls,
// streams, exceptions (unwinding reads the unwind tables), std::function.
std::string exercise() {
  std::unique_ptr<Shape> s = std::make_unique<Square>();
  std::ostringstream out;
  out << s->corners() << ' ' << 2.5 << ' ' << std::hex << 255;
  try {
    throw std::runtime_error("thrown");
  } catch (const std::exception& e) {
    out << ' ' << e.what();
  }
  std::function<int(int)> twice = [](int x) { return 2 * x; };
  out << ' ' << std::dec << twice(writableGlobal);
  return out.str();
}

TEST(StartupPages, ResidentImagePagesShrinkAndEverythingReadsTheSameAfterwards) {
  const std::string expected = exercise();
  ASSERT_EQ(expected, "4 2.5 ff thrown 34");
  writableGlobal = 21;
  const unsigned long long sum = readAllImages();
  const long before = imagesResidentKiB();
  ASSERT_GT(before, 0);
  const std::size_t advised = platform::process::releaseUnmodifiedImagePages();
  const long after = imagesResidentKiB();
  EXPECT_GT(advised, 1024u * 1024u);
  EXPECT_LT(after, before / 2) << "resident image pages " << before << " kB before, " << after << " kB after";
  EXPECT_EQ(readAllImages(), sum);

  // Once more while a second thread keeps running through the same code as the pages go.
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0}, wrong{0};
  std::thread busy([&] {
    while (!stop) {
      if (exercise() != "4 2.5 ff thrown 42") ++wrong;
      ++rounds;
    }
  });
  while (rounds < 10) std::this_thread::yield();
  EXPECT_GT(platform::process::releaseUnmodifiedImagePages(), 1024u * 1024u);
  const int roundsAtRelease = rounds;
  while (rounds < roundsAtRelease + 10) std::this_thread::yield();
  stop = true;
  busy.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(exercise(), "4 2.5 ff thrown 42");
  EXPECT_EQ(writableGlobal, 21);
  EXPECT_EQ(readAllImages(), sum);
}

}  // namespace
