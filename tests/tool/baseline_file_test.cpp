// A baseline that is not a regular file of a report's size is refused before the command
// runs, at once and without reading it whole.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

struct special_file_case {
  const char* name;
  friend void PrintTo(const special_file_case& c, std::ostream* os) { *os << c.name; }
  // Makes the baseline in the case's folder and returns its path.
  std::function<std::string(const std::filesystem::path& folder)> make;
  const char* complaint;  // what follows the file's name
};

const special_file_case special_file_cases[] = {
    // It never ends.
    {"EndlessDevice",
     [](const std::filesystem::path&) { return std::string("/dev/zero"); },
     "not a regular file"},
    // Opening it to read would wait for a writer for ever.
    {"FifoWithoutAWriter",
     [](const std::filesystem::path& folder) {
       const std::string fifo = (folder / "base.json").string();
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
       return fifo;
     },
     "not a regular file"},
    {"Folder", [](const std::filesystem::path& folder) { return folder.string(); },
     "not a regular file"},
    // Sparse, so that making it costs nothing.
    {"AGigabyteOfReport",
     [](const std::filesystem::path& folder) {
       const std::string huge = (folder / "base.json").string();
       std::ofstream(huge) << "{\"runs\":[";
       std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);
       return huge;
     },
     "larger than 64 MiB, which no series' report is"},
};

class SpecialBaseline : public testing::TestWithParam<special_file_case> {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("tarkel_baseline_file_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_P(SpecialBaseline, IsRefusedBeforeTheCommandRuns) {
  const std::string base = GetParam().make(folder_);
  const std::string marker = (folder_ / "ran").string();
  const std::string err = (folder_ / "err").string();
  const int status = std::system(
      (TARKEL_TIME " -r 2 --baseline " + base + " touch " + marker + " 2>" + err)
          .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 125);
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::ostringstream text;
  text << std::ifstream(err).rdbuf();
  EXPECT_EQ(text.str(), "tarkel-time: cannot compare with '" + base +
                            "': " + GetParam().complaint + "\n");
}

INSTANTIATE_TEST_SUITE_P(Files, SpecialBaseline, testing::ValuesIn(special_file_cases),
                         testing::PrintToStringParamName());

}  // namespace
