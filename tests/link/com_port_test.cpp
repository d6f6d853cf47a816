// CComPort against a pseudo-terminal. These tests use real time: they check the line's
// time-outs with margins wide enough for a loaded machine.

#include "link/com_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/named_event.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace korvel {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The cast cuts off fractions, so 19.9 ms counts as 19. Lower bounds built on this have to allow
// for that millisecond.
milliseconds Since(Steady::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Steady::now() - start);
}

// com9 and com10 are two links to the same slave end, which lets a test reach one device under two
// port numbers. The port is declared last so that it is destroyed, and its device closed, before
// the pseudo-terminal and the directory go away.
class ComPortTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works on an
        // invalid descriptor.
        ASSERT_TRUE(m_pty.Ok()) << "no pseudo-terminals on this machine";
        std::filesystem::create_symlink(m_pty.SlavePath(), m_dir.Path() / "com9");
        std::filesystem::create_symlink(m_pty.SlavePath(), m_dir.Path() / "com10");
        // Drain any close signal left by an earlier test of this process.
        NamedEvent::Get(CComPort::kCloseEventName).Wait(milliseconds(0));
    }

    test::TempDir m_dir;
    test::PtyPair m_pty;
    PortMap m_map{m_dir.Path()};
    CComPort m_port{m_map};
};

// The Close in between is needed: Open on an open port returns 1 without doing anything, and
// DevicePath would still name com9.
TEST_F(ComPortTest, OpensShortAndLongPortNumbersThroughThePortDirectory) {
    EXPECT_EQ(m_port.Open(9, 9600), 1);
    EXPECT_EQ(m_port.DevicePath(), (m_dir.Path() / "com9").string());
    m_port.Close();
    EXPECT_EQ(m_port.Open(10, 9600), 1);
    EXPECT_EQ(m_port.DevicePath(), (m_dir.Path() / "com10").string());
}

// The second call reports success but ignores its arguments. Changing the speed takes a Close
// first.
TEST_F(ComPortTest, ReopenReturnsOneAndKeepsTheSpeed) {
    ASSERT_EQ(m_port.Open(9, 9600), 1);
    EXPECT_EQ(m_port.Open(9, 19200), 1);
    termios settings{};
    // The master end reports the slave's line settings.
    ASSERT_EQ(tcgetattr(m_pty.Master(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), B9600);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

// Opening is exclusive even between two objects in the same process, so two pollers can't mix
// their frames on one line.
TEST_F(ComPortTest, RefusesASecondOpenOfTheSameDevice) {
    ASSERT_EQ(m_port.Open(9, 9600), 1);
    CComPort other(m_map);
    EXPECT_EQ(other.Open(9, 9600), 0);
    EXPECT_FALSE(other.IsOpen());
}

// Tries a missing device and a speed that isn't supported, then a valid open on the same object,
// which would fail if either attempt had left a descriptor or lock behind.
TEST_F(ComPortTest, FailedOpenLeavesThePortClosedAndRetryable) {
    EXPECT_EQ(m_port.Open(3, 9600), 0) << "the folder names no com3, and nothing else counts";
    EXPECT_EQ(m_port.Open(9, 12345), 0) << "unsupported speed";
    EXPECT_FALSE(m_port.IsOpen());
    EXPECT_EQ(m_port.Open(9, 9600), 1);
}

// The link is valid and the file could be opened for writing, so only a check for a terminal
// protects it. The size of 4 is the length of "keep".
TEST_F(ComPortTest, RefusesARegularFileAndWritesNothingToIt) {
    const auto file = m_dir.Path() / "not-a-tty";
    std::ofstream(file) << "keep";
    std::filesystem::create_symlink(file, m_dir.Path() / "com4");
    EXPECT_EQ(m_port.Open(4, 9600), 0);
    const std::uint8_t frame[] = {0x02, 0x01, 0x0F, 0x12, 0x0D};
    EXPECT_EQ(m_port.Write(frame, sizeof frame), 0);
    EXPECT_EQ(std::filesystem::file_size(file), 4u);
}

// One kind of path that must be refused, with the reason and a piece of the message expected for
// it.
struct RefusedPort {
    const char* name;
    // Makes the port directory's com3 (the test's pseudo-terminal is com9 and com10).
    std::function<void(const std::filesystem::path& dir)> make;
    // Compared exactly, while the text is only searched for, so the wording around it may change.
    PortError::Reason reason;
    const char* text;  // in the description
};

void PrintTo(const RefusedPort& c, std::ostream* os) {
    *os << c.name;
}

class RefusedPorts : public ComPortTest, public testing::WithParamInterface<RefusedPort> {};

// The same steps serve all the cases; the FIFO and file checks run only where the case has created
// such an entry.
TEST_P(RefusedPorts, SayWhyAndWriteNothing) {
    GetParam().make(m_dir.Path());
    // A FIFO reader would see anything written to it.
    UniqueFd fifo;
    if (std::filesystem::is_fifo(m_dir.Path() / "fifo")) {
        // Opened before the port tries, so that the port's open finds a reader; opening a FIFO for
        // writing only, without blocking, would otherwise fail for lack of one. O_NONBLOCK keeps
        // this open from waiting for a writer.
        fifo.Reset(::open((m_dir.Path() / "fifo").c_str(), O_RDONLY | O_NONBLOCK));
    }
    EXPECT_EQ(m_port.Open(3, 9600), 0);
    const PortError error = m_port.LastOpenError();
    EXPECT_EQ(error.reason, GetParam().reason) << error.Describe();
    EXPECT_NE(error.Describe().find(GetParam().text), std::string::npos) << error.Describe();
    const std::uint8_t frame[] = {0x02, 0x01, 0x0F, 0x12, 0x0D};
    EXPECT_EQ(m_port.Write(frame, sizeof frame), 0);
    if (fifo) {
        std::uint8_t byte = 0;
        // An empty FIFO gives 0 when it has no writer and -1 when a writer holds it open, so both
        // mean that no byte arrived.
        EXPECT_LE(::read(fifo.Get(), &byte, 1), 0) << "nothing reached the FIFO";
    }
    if (std::filesystem::is_regular_file(m_dir.Path() / "file")) {
        EXPECT_EQ(std::filesystem::file_size(m_dir.Path() / "file"), 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedPorts,
    testing::Values(
        RefusedPort{"missing_link_target",
                    [](const auto& d) { std::filesystem::create_symlink(d / "none", d / "com3"); },
                    PortError::Reason::kNoSuchDevice, "no such link or device"},
        RefusedPort{"regular_file",
                    [](const auto& d) {
                        // The stream is a temporary that is destroyed at the end of this
                        // statement, so the four bytes are in the file before the link to it
                        // exists.
                        std::ofstream(d / "file") << "keep";
                        std::filesystem::create_symlink(d / "file", d / "com3");
                    },
                    PortError::Reason::kNotATerminal, "not a terminal"},
        RefusedPort{"fifo",
                    [](const auto& d) {
                        ::mkfifo((d / "fifo").c_str(), 0600);
                        std::filesystem::create_symlink(d / "fifo", d / "com3");
                    },
                    PortError::Reason::kNotATerminal, "not a terminal"},
        RefusedPort{"directory",
                    [](const auto& d) { std::filesystem::create_directory(d / "com3"); },
                    PortError::Reason::kNotATerminal, "not a terminal"},
        RefusedPort{"link_loop",
                    [](const auto& d) {
                        // com3 points to loop and loop points back to com3. A link can be created
                        // before its target exists, so the order doesn't matter, and resolving
                        // either one never ends at a device.
                        std::filesystem::create_symlink(d / "loop", d / "com3");
                        std::filesystem::create_symlink(d / "com3", d / "loop");
                    },
                    PortError::Reason::kLinkLoop, "loop"},
        RefusedPort{"dev_null",
                    [](const auto& d) { std::filesystem::create_symlink("/dev/null", d / "com3"); },
                    PortError::Reason::kNotATerminal, "not a terminal"}),
    [](const auto& info) { return std::string(info.param.name); });

// A console's settings at boot: 115200 bit/s, line editing and echo.
termios ConsoleSettings(int fd) {
    termios settings{};
    // Starts from the device's present settings, so fields not set below keep values that the
    // driver accepts.
    tcgetattr(fd, &settings);
    // These are settings that a raw binary line has to switch off, so a port that forgets to
    // restore them is easy to detect.
    settings.c_lflag |= ICANON | ECHO | ISIG;
    settings.c_iflag |= ICRNL | IXON;
    settings.c_oflag |= OPOST;
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    return settings;
}

// Compares field by field, because a termios may hold padding bytes that memcmp would compare too.
bool SameLine(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Reads through the master end, so the slave's settings can be inspected without opening the
// device a second time.
termios LineOf(int master) {
    termios settings{};
    tcgetattr(master, &settings);
    return settings;
}

// Covers both ways of giving up the device: an explicit Close, and a CComPort that goes out of
// scope while open. The check in the middle shows that the settings really had changed, without
// which the comparison afterwards would prove nothing.
TEST_F(ComPortTest, CloseAndTheEndOfTheProgramPutTheDevicesSettingsBack) {
    const termios before = ConsoleSettings(m_pty.Master());
    ASSERT_EQ(tcsetattr(m_pty.Master(), TCSANOW, &before), 0);
    ASSERT_EQ(m_port.Open(9, 9600), 1);
    ASSERT_FALSE(SameLine(LineOf(m_pty.Master()), before)) << "raw at 9600 while open";
    m_port.Close();
    EXPECT_TRUE(SameLine(LineOf(m_pty.Master()), before));

    {
        CComPort ending(m_map);
        ASSERT_EQ(ending.Open(10, 9600), 1);
    }
    EXPECT_TRUE(SameLine(LineOf(m_pty.Master()), before)) << "the process's own end";
}

// console=ttyS0: the kernel writes its console to the device, and so would a probe.
TEST_F(ComPortTest, ActiveConsoleIsNeverOpenedNorChanged) {
    // Gives the device settings that differ from the port's own, so even an open that is undone at
    // once could be told from none if it left a trace.
    const termios before = ConsoleSettings(m_pty.Master());
    ASSERT_EQ(tcsetattr(m_pty.Master(), TCSANOW, &before), 0);
    const std::string slave = m_pty.SlavePath();
    // The list of active consoles holds names relative to /dev, so the prefix is checked and then
    // five characters are cut off: /dev/pts/3 becomes pts/3.
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u);
    std::ofstream(m_dir.Path() / "active") << "tty0 " << slave.substr(5) << "\n";
    CComPort port(m_map, SystemConsoles(m_dir.Path() / "active", "/dev"));

    EXPECT_EQ(port.Open(9, 9600), 0);
    EXPECT_EQ(port.LastOpenError().reason, PortError::Reason::kConsole);
    EXPECT_EQ(port.LastOpenError().Describe(), "the system console: never opened");
    const std::uint8_t frame[] = {0x02, 0x01, 0x42, 0x45, 0x0D};
    EXPECT_EQ(port.Write(frame, sizeof frame), 0);
    // Looks at the master end for output, since a probe might have written before the open was
    // refused.
    EXPECT_TRUE(m_pty.ReadFromSlave(1, 50).empty());
    EXPECT_TRUE(SameLine(LineOf(m_pty.Master()), before));

    // Opening the file again truncates it. The same port object must now succeed, so the list is
    // read at each Open and not kept from construction.
    std::ofstream(m_dir.Path() / "active") << "tty0 ttyS0\n";
    EXPECT_EQ(port.Open(9, 9600), 1) << "no longer a console";
}

// The second port uses com10, so the conflict is found on the device and not by comparing port
// numbers or link names. A later success also resets the stored error to kNone.
TEST_F(ComPortTest, PortHeldByAnotherOpenIsBusy) {
    ASSERT_EQ(m_port.Open(9, 9600), 1);
    CComPort second(m_map);
    EXPECT_EQ(second.Open(10, 9600), 0);
    EXPECT_EQ(second.LastOpenError().reason, PortError::Reason::kBusy);
    EXPECT_NE(second.LastOpenError().Describe().find("another program"), std::string::npos);
    m_port.Close();
    EXPECT_EQ(second.Open(10, 9600), 1);
    EXPECT_EQ(second.LastOpenError().reason, PortError::Reason::kNone);
}

TEST_F(ComPortTest, DeviceTheUserMayNotOpenIsPermissionDenied) {
    ASSERT_EQ(::chmod(m_pty.SlavePath().c_str(), 0600), 0);
    // The other user must be able to pass through the directory to reach the link; otherwise the
    // refusal would come from the directory and not from the device.
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    // Root opens every device: the port is opened as another user in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports only through its exit code, because a gtest failure recorded here would
    // stay in the child's copy of the program. _exit also skips destructors and exit handlers, so
    // the fixture isn't torn down twice.
    if (child == 0) {
        if (::geteuid() == 0 && ::setuid(65534) != 0) {
            ::_exit(10);
        }
        CComPort port(m_map);
        if (port.Open(9, 9600) != 0) {
            ::_exit(11);
        }
        const PortError error = port.LastOpenError();
        ::_exit(error.reason == PortError::Reason::kPermissionDenied &&
                        error.Describe().find("dialout") != std::string::npos
                    ? 0
                    : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 set-up, 11 opened, 12 another reason";
}

// Closing twice is harmless: the call still returns 1 but skips the 200 ms wait and leaves the
// close event unset.
TEST_F(ComPortTest, CloseOfAClosedPortReturnsAtOnceWithoutSignalling) {
    const auto start = Steady::now();
    EXPECT_EQ(m_port.Close(), 1);
    EXPECT_LT(Since(start), milliseconds(50));
    EXPECT_FALSE(NamedEvent::Get(CComPort::kCloseEventName).Wait(milliseconds(0)));
}

// The event is used up by the wait that sees it, so the first check gets true and the second
// false. A second true would mean that Close had signalled more than once.
TEST_F(ComPortTest, CloseOfAnOpenPortTakesAtLeast200MsAndSignalsOnce) {
    ASSERT_EQ(m_port.Open(9, 9600), 1);
    const auto start = Steady::now();
    EXPECT_EQ(m_port.Close(), 1);
    EXPECT_GE(Since(start), milliseconds(200));
    EXPECT_FALSE(m_port.IsOpen());
    EXPECT_TRUE(NamedEvent::Get(CComPort::kCloseEventName).Wait(milliseconds(0)));
    EXPECT_FALSE(NamedEvent::Get(CComPort::kCloseEventName).Wait(milliseconds(0)));
}

// The total time-out grows with the length asked for: 20 ms for 1 byte and 510 ms for 50 both fit
// 10 ms for each byte plus 10. On a time-out the result is 0 and the caller's buffer keeps its old
// content.
TEST_F(ComPortTest, OneByteReadOfASilentLineTimesOutAfterAbout20Ms) {
    ASSERT_EQ(m_port.Open(9, 9600), 1);
    std::uint8_t byte = 0xFF;
    const auto start = Steady::now();
    EXPECT_EQ(m_port.Read(&byte, 1), 0);
    const auto elapsed = Since(start);
    EXPECT_GE(elapsed, milliseconds(19));
    EXPECT_LT(elapsed, milliseconds(150));
    EXPECT_EQ(byte, 0xFF);
}

// A read ends either when its total time runs out or when the line falls quiet after some bytes.
// The second rule is tested here, and the short count of 3 is a normal result, not a failure.
TEST_F(ComPortTest, LongReadEndsAbout10MsAfterTheLastByte) {
    ASSERT_EQ(m_port.Open(9, 9600), 1);
    // The 0xAA filling shows which bytes were written: those behind the third must still hold it.
    std::vector<std::uint8_t> buffer(50, 0xAA);
    Steady::time_point thirdSent;
    // The bytes in one write: written one by one, a loaded machine could put more than
    // the 10 ms between two of them, which ends the read there, as it should.
    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(3));
        m_pty.WriteToSlave({0x01, 0x02, 0x03});
        // Taken after the write has returned, so slightly late, which is why the lower bound below
        // is 9 ms and not 10. The main thread reads it only after join, so the two don't race.
        thirdSent = Steady::now();
    });
    const int got = m_port.Read(buffer.data(), 50);
    const auto returned = Steady::now();
    writer.join();

    EXPECT_EQ(got, 3);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0x02);
    EXPECT_EQ(buffer[2], 0x03);
    EXPECT_EQ(buffer[3], 0xAA);
    EXPECT_EQ(buffer[49], 0xAA);
    // Far sooner than the 510 ms total time-out of a 50-byte read.
    EXPECT_GE(returned - thirdSent, milliseconds(9));
    EXPECT_LT(returned - thirdSent, milliseconds(150));
}

// A terminal in its usual mode would act on these bytes: 0x11 and 0x13 start and stop output, 0x03
// and 0x1C raise signals, 0x7F erases, and 0x0D may turn into 0x0A. Both directions are checked,
// as input and output have separate settings.
TEST_F(ComPortTest, BinaryFrameBytesCrossTheLineUnchanged) {
    // Flow-control characters, CR and LF are frame data here, never line discipline.
    const std::vector<std::uint8_t> bytes{0x02, 0x11, 0x13, 0x0D, 0x0A, 0x03, 0x1C, 0x7F, 0xFF};
    ASSERT_EQ(m_port.Open(9, 9600), 1);
    EXPECT_EQ(m_port.Write(bytes.data(), static_cast<int>(bytes.size())), 9);
    EXPECT_EQ(m_pty.ReadFromSlave(bytes.size(), 500), bytes);

    m_pty.WriteToSlave(bytes);
    std::vector<std::uint8_t> received(bytes.size(), 0);
    EXPECT_EQ(m_port.Read(received.data(), static_cast<int>(received.size())), 9);
    EXPECT_EQ(received, bytes);
}

// A caller may read one byte first and then the other six. The first read must not throw away what
// has already arrived behind its byte.
TEST_F(ComPortTest, ReplyReadInPiecesIsServedWhole) {
    const std::vector<std::uint8_t> reply{0x02, 0x03, 0x40, 0x3B, 0x03, 0x83, 0x0D};
    ASSERT_EQ(m_port.Open(9, 9600), 1);
    m_pty.WriteToSlave(reply);
    std::vector<std::uint8_t> received(reply.size(), 0);
    ASSERT_EQ(m_port.Read(received.data(), 1), 1);
    ASSERT_EQ(m_port.Read(received.data() + 1, 6), 6);
    EXPECT_EQ(received, reply);
}

// Whatever a step before the request left on the line, the next request's read gets the
// reply to that request. The driver's buffer may only be left alone after a read that
// took a whole reply and found nothing behind it.
struct LeftOnTheLine {
    const char* name;
    std::function<void(CComPort&, test::PtyPair&)> step;
};

void PrintTo(const LeftOnTheLine& left, std::ostream* out) {
    *out << left.name;
}

class DiscardBeforeARequest : public ComPortTest,
                              public testing::WithParamInterface<LeftOnTheLine> {};

// Both are complete frames of seven bytes with correct checksums (0x02 + 0x03 + 0x11 = 0x16), so
// an old reply taken for the new one would not be noticed by its length or checksum. Only the
// command byte and data differ.
const std::vector<std::uint8_t> kOldReply{0x02, 0x03, 0x11, 0x00, 0x00, 0x16, 0x0D};
const std::vector<std::uint8_t> kNewReply{0x02, 0x03, 0x40, 0x3B, 0x03, 0x83, 0x0D};

// Lets the pseudo-terminal hand written bytes over to the reading side.
void LetTheLineSettle() {
    std::this_thread::sleep_for(milliseconds(50));
}

// The order matters: the leftovers have to arrive before the discard, and the discard has to come
// before the request, since discarding later could remove the reply itself.
TEST_P(DiscardBeforeARequest, LeavesOnlyTheNextReply) {
    ASSERT_EQ(m_port.Open(9, 9600), 1);
    GetParam().step(m_port, m_pty);
    LetTheLineSettle();

    m_port.DiscardInput();
    const std::uint8_t request[] = {0x02, 0x01, 0x40, 0x43, 0x0D};
    ASSERT_EQ(m_port.Write(request, 5), 5);
    m_pty.WriteToSlave(kNewReply);
    std::vector<std::uint8_t> received(kNewReply.size(), 0);
    EXPECT_EQ(m_port.Read(received.data(), 7), 7);
    EXPECT_EQ(received, kNewReply);
}

INSTANTIATE_TEST_SUITE_P(
    ComPort, DiscardBeforeARequest,
    testing::Values(LeftOnTheLine{"LateReplyAfterATimedOutRead",
                                  [](CComPort& port, test::PtyPair& pty) {
                                      std::uint8_t scratch[7]{};
                                      // The read gives up with nothing, and the reply arrives only
                                      // then, so at the time of the read there was nothing to
                                      // discard.
                                      EXPECT_EQ(port.Read(scratch, 7), 0);
                                      pty.WriteToSlave(kOldReply);
                                  }},
                    LeftOnTheLine{"BytesBehindAWholeReply",
                                  [](CComPort& port, test::PtyPair& pty) {
                                      auto bytes = kOldReply;
                                      // Ten bytes arrive and seven are read, so three stay behind
                                      // a read that looked complete. A full count alone therefore
                                      // doesn't prove that the line is empty.
                                      bytes.insert(bytes.end(), {0x02, 0x03, 0x11});
                                      pty.WriteToSlave(bytes);
                                      LetTheLineSettle();
                                      std::uint8_t scratch[7]{};
                                      EXPECT_EQ(port.Read(scratch, 7), 7);
                                  }},
                    LeftOnTheLine{"ReplyToARequestNobodyRead",
                                  [](CComPort& port, test::PtyPair& pty) {
                                      const std::uint8_t select[] = {0x02, 0x01, 0x01, 0x04, 0x0D};
                                      // Only a write comes before the discard, so a port that
                                      // tracks just its reads would miss this reply.
                                      EXPECT_EQ(port.Write(select, 5), 5);
                                      pty.WriteToSlave(kOldReply);
                                  }},
                    LeftOnTheLine{"RestOfAReplyReadInPart",
                                  [](CComPort& port, test::PtyPair& pty) {
                                      pty.WriteToSlave(kOldReply);
                                      LetTheLineSettle();
                                      std::uint8_t scratch[3]{};
                                      // Four of the seven bytes remain, and they would come first
                                      // in the next read.
                                      EXPECT_EQ(port.Read(scratch, 3), 3);
                                  }}),
    [](const testing::TestParamInfo<LeftOnTheLine>& info) { return info.param.name; });

// A closed port gives the same 0 as a time-out, and the buffer isn't touched.
TEST_F(ComPortTest, ReadAndWriteOnAClosedPortReturnZero) {
    std::uint8_t byte = 0x55;
    EXPECT_EQ(m_port.Read(&byte, 1), 0);
    EXPECT_EQ(m_port.Write(&byte, 1), 0);
    EXPECT_EQ(byte, 0x55);
}

// A hang-up also makes Read return 0, so DeviceLost is what tells a vanished device from a silent
// one. Close must still succeed afterwards, although the settings can no longer be put back on a
// live line.
TEST_F(ComPortTest, HangUpOfTheDeviceIsSeenAsDeviceLost) {
    ASSERT_EQ(m_port.Open(9, 9600), 1);
    EXPECT_FALSE(m_port.DeviceLost());
    m_pty.CloseMaster();
    std::uint8_t byte = 0xFF;
    const auto start = Steady::now();
    EXPECT_EQ(m_port.Read(&byte, 1), 0);
    EXPECT_LT(Since(start), milliseconds(150));
    EXPECT_TRUE(m_port.DeviceLost());
    EXPECT_EQ(m_port.Close(), 1);
}

}  // namespace
}  // namespace korvel
