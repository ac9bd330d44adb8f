#include "platform/format/line_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace platform::format {
namespace {

// The text with each line's leading "YYYY/MM/DD HH:MM:SS" replaced by "<date>".
std::string MaskDates(const std::string& text) {
  const std::string_view shape = "0000/00/00 00:00:00";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool dated = i + shape.size() <= text.size();
    for (size_t k = 0; dated && k < shape.size(); ++k) {
      char c = text[i + k];
      dated = shape[k] == '0' ? (c >= '0' && c <= '9') : c == shape[k];
    }
    if (dated) {
      out += "<date>";
      i += shape.size();
    }
    size_t end = text.find('\n', i);
    end = end == std::string::npos ? text.size() : end + 1;
    out.append(text, i, end - i);
    i = end;
  }
  return out;
}

// A pipe whose read end collects what the writer wrote.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    read_fd_ = fds[0];
    out_ = OutputFile::Own(fds[1]);
  }
  ~Pipe() { ::close(read_fd_); }
  std::shared_ptr<OutputFile> out() const { return out_; }
  std::shared_ptr<OutputFile> Release() { return std::move(out_); }
  std::string Drain() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_fd_, buf, sizeof(buf))) > 0) got.append(buf, n);
    return got;
  }

 private:
  int read_fd_;
  std::shared_ptr<OutputFile> out_;
};

TEST(LineWriter, PrefixesLocalDateAndTimeAndEndsEachLine) {
  LineWriter writer;
  Pipe pipe;
  writer.SetOutput({pipe.out()});
  writer.WriteLine("hello");
  writer.WriteLine("ends\n");
  writer.Output("once\n");
  writer.Println("QX10007", " File Remove Error", 3);
  writer.Printf("%s=%d", "a", 1);
  EXPECT_EQ(MaskDates(pipe.Drain()),
            "<date> hello\n<date> ends\n\n<date> once\n<date> QX10007  File Remove Error 3\n<date> a=1\n");
}

TEST(LineWriter, WritesDestinationsInOrderAndStopsAtAFailure) {
  LineWriter writer;
  writer.SetDatePrefix(false);
  Pipe first;
  Pipe second;
  writer.SetOutput({first.out(), second.out()});
  writer.WriteLine("both");
  EXPECT_EQ(first.Drain(), "both\n");
  EXPECT_EQ(second.Drain(), "both\n");

  int null_ro = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_ro, 0);
  writer.SetOutput({OutputFile::Own(null_ro), second.out()});
  writer.WriteLine("lost");
  EXPECT_EQ(second.Drain(), "");
}

TEST(LineWriter, PinnedDestinationSurvivesSetOutputUntilUnpinned) {
  LineWriter writer;
  writer.SetDatePrefix(false);
  Pipe pinned;
  Pipe logger;
  writer.Pin({pinned.out()});
  writer.SetOutput({logger.out()});
  writer.WriteLine("pinned");
  EXPECT_EQ(pinned.Drain(), "pinned\n");
  EXPECT_EQ(logger.Drain(), "");
  writer.Unpin();
  writer.WriteLine("logger");
  EXPECT_EQ(logger.Drain(), "logger\n");
  EXPECT_EQ(pinned.Drain(), "");
}

TEST(OutputFile, OwnedDescriptorStaysOpenWhileAWriterHoldsIt) {
  LineWriter writer;
  writer.SetDatePrefix(false);
  Pipe pipe;
  auto held = pipe.Release();
  writer.SetOutput({held});
  held.reset();  // the logger drops its file; the writer still holds it
  writer.WriteLine("still");
  EXPECT_EQ(pipe.Drain(), "still\n");
}

}  // namespace
}  // namespace platform::format
