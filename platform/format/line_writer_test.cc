/*
 * Runs line writers of its own, not the process-wide one, against captured outputs and compares
 * the exact bytes that arrive. Each drain returns what was written since the previous one, so the
 * checks follow the writes step by step.
 */
#include "platform/format/line_writer.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/logcapture/captured_output.h"
#include "tests/support/logcapture/mask_dates.h"

namespace platform::format {
namespace {

using tests::support::CapturedOutput;
using tests::support::MaskDates;

// WriteLine adds its newline even after "ends\n", which leaves an empty line without a prefix,
// while Output leaves "once\n" as it is.
TEST(LineWriter, PrefixesLocalDateAndTimeAndEndsEachLine) {
  LineWriter writer;
  CapturedOutput output;
  writer.SetOutput({output.out()});
  writer.WriteLine("hello");
  writer.WriteLine("ends\n");
  writer.Output("once\n");
  writer.Println("QX10007", " File Remove Error", 3);
  writer.Printf("%s=%d", "a", 1);
  EXPECT_EQ(MaskDates(output.Drain()),
            "<date> hello\n<date> ends\n\n<date> once\n<date> QX10007  File Remove Error 3\n<date> a=1\n");
}

TEST(LineWriter, WritesDestinationsInOrderAndGoesOnPastAFailure) {
  LineWriter writer;
  writer.SetDatePrefix(false);
  CapturedOutput first;
  CapturedOutput second;
  writer.SetOutput({first.out(), second.out()});
  writer.WriteLine("both");
  EXPECT_EQ(first.Drain(), "both\n");
  EXPECT_EQ(second.Drain(), "both\n");

  // A descriptor opened for reading only makes each write fail with EBADF, without needing a full
  // disk.
  int null_ro = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_ro, 0);
  // A log file that cannot be written (a full volume) must not silence standard output.
  auto unwritable = OutputFile::Own(null_ro);
  // The failing destination comes first, so the line reaches the second only if the writer goes on
  // past the error.
  writer.SetOutput({unwritable, second.out()});
  writer.WriteLine("kept");
  EXPECT_EQ(second.Drain(), "kept\n");
  // The destination that missed the line says so, with the first failure's reason.
  EXPECT_EQ(unwritable->FirstError(), EBADF);
  EXPECT_EQ(second.out()->FirstError(), 0);
}

TEST(LineWriter, PinnedDestinationSurvivesSetOutputUntilUnpinned) {
  LineWriter writer;
  writer.SetDatePrefix(false);
  CapturedOutput pinned;
  CapturedOutput logger;
  writer.Pin({pinned.out()});
  // Recorded but not used while pinned; the line after Unpin shows that it was kept.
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
  CapturedOutput output;
  auto held = output.Release();
  writer.SetOutput({held});
  held.reset();  // the logger drops its file; the writer still holds it
  writer.WriteLine("still");
  EXPECT_EQ(output.Drain(), "still\n");
}

}  // namespace
}  // namespace platform::format
