// The uinput sender (see linux_uinput.h).
#include "platform/keysend/linux_uinput.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/sysutils.h"

namespace platform::keysend {

const char kUinputDeviceName[] = "Keybeat virtual keyboard";

namespace {

// NOTE: udev calls a device a keyboard (ID_INPUT_KEYBOARD, which desktops look for) only when
// it has the keys of a real one; a device with just the keys it presses may be left out. So
// every key of a full keyboard, Escape to the microphone's mute, which are also all the keys
// a layout may put a letter on.
constexpr unsigned kFirstKey = KEY_ESC;
constexpr unsigned kLastKey = KEY_MICMUTE;
constexpr std::chrono::milliseconds kReadersMoment{50};

class DevUinput final : public UinputFile {
public:
    explicit DevUinput(int fd) : fd_(fd) {}
    ~DevUinput() override { ::close(fd_); }
    DevUinput(const DevUinput&) = delete;
    DevUinput& operator=(const DevUinput&) = delete;

    int Control(unsigned long request, int value) override { return ::ioctl(fd_, request, value); }
    int Setup(const uinput_setup& setup) override { return ::ioctl(fd_, UI_DEV_SETUP, &setup); }
    long Write(const void* data, std::size_t size) override { return ::write(fd_, data, size); }

private:
    int fd_;
};

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

std::unique_ptr<UinputFile> OpenUinput(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<DevUinput>(fd);
}

UinputSender::UinputSender(std::unique_ptr<UinputFile> file, std::function<unsigned(char)> codeOf)
    : file_(std::move(file)), codeOf_(std::move(codeOf)) {
    auto refused = [](const char* step) {
        return Exception("Keys cannot be pressed: the kernel refused Keybeat's virtual keyboard (" +
                         std::string(step) + ": " + ErrnoText(errno) + ")");
    };
    if (file_->Control(UI_SET_EVBIT, EV_KEY) < 0) throw refused("UI_SET_EVBIT");
    for (unsigned key = kFirstKey; key <= kLastKey; ++key)
        if (file_->Control(UI_SET_KEYBIT, static_cast<int>(key)) < 0) throw refused("UI_SET_KEYBIT");
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.version = 1;
    std::strncpy(setup.name, kUinputDeviceName, sizeof setup.name - 1);
    if (file_->Setup(setup) < 0) throw refused("UI_DEV_SETUP");
    if (file_->Control(UI_DEV_CREATE, 0) < 0) throw refused("UI_DEV_CREATE");
}

// NOTE: the kernel releases a key left down as it takes the device apart, but a reader gets
// that release only if it reads before the device is marked gone a moment later (from then on
// a read fails, and what it had not read is lost to it). So a key still down is released here,
// and the readers (the desktop) are given a moment to read it before the device goes.
// Keybeat's ticks send a press with its release, so this is for a close that came between them.
UinputSender::~UinputSender() {
    std::vector<KeyEvent> releases;
    for (unsigned code = 0; code < down_.size(); ++code)
        if (down_[code]) releases.push_back({code, false});
    if (!releases.empty() && Write(releases) == 0) std::this_thread::sleep_for(kReadersMoment);
    file_->Control(UI_DEV_DESTROY, 0);
}

unsigned UinputSender::CodeOf(char letter) { return codeOf_ ? codeOf_(letter) : 0; }

void UinputSender::Queue(unsigned code, bool press) {
    // The device has no other keys: the kernel would drop them unseen.
    if (code < kFirstKey || code > kLastKey) return;
    queued_.push_back({code, press});
}

void UinputSender::Send() {
    if (queued_.empty()) return;
    std::vector<KeyEvent> events;
    events.swap(queued_);
    if (const int error = Write(events))
        throw Exception("Keys cannot be pressed: the virtual keyboard refused them (" + ErrnoText(error) +
                        ")");
}

int UinputSender::Write(const std::vector<KeyEvent>& events) {
    // Each key event with its report, so that a reader sees every press and release as a state
    // of its own, never a press and its release folded into one report. The kernel stamps
    // them with its own time.
    std::vector<input_event> frames;
    frames.reserve(events.size() * 2);
    for (const KeyEvent& event : events) {
        input_event key{};
        key.type = EV_KEY;
        key.code = static_cast<__u16>(event.code);
        key.value = event.press ? 1 : 0;
        input_event report{};
        report.type = EV_SYN;
        report.code = SYN_REPORT;
        frames.push_back(key);
        frames.push_back(report);
    }
    // The kernel takes whole events, in order; after a short write (a signal) the rest follows.
    std::size_t done = 0;
    while (done < frames.size()) {
        const long written = file_->Write(frames.data() + done, (frames.size() - done) * sizeof(input_event));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        const std::size_t taken = static_cast<std::size_t>(written) / sizeof(input_event);
        for (std::size_t i = done; i < done + taken; ++i)
            if (frames[i].type == EV_KEY) down_[frames[i].code] = frames[i].value != 0;
        done += taken;
        if (taken == 0) return EIO;
    }
    return 0;
}

}  // namespace platform::keysend
