// What wl_recorder logged, read as it grows, and the recorder itself: shared by the Wayland end-to-end tests and the
// Wayland benchmark.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/x11_desk.h"

namespace wlrec {

// CLOCK_MONOTONIC in ms, the recorder's clock.
inline double NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

struct KeyEvent {
    double atMs;  // when the recorder read it
    unsigned code;
    bool press;
    std::string typed;   // what the key types in the seat's keymap, "-" for nothing
    std::string layout;  // the name of that keymap's first layout, spaces as '_', "-" for none
};

// How many of `keys` are out of press-release pairs: a press of a key already down, a release
// of a key not down, a key left down at the end.
inline int Unpaired(const std::vector<KeyEvent>& keys) {
    std::vector<unsigned> down;
    int strays = 0;
    for (const KeyEvent& k : keys) {
        const auto it = std::find(down.begin(), down.end(), k.code);
        if (k.press) {
            if (it != down.end()) ++strays;
            down.push_back(k.code);
        } else if (it != down.end()) {
            down.erase(it);
        } else {
            ++strays;
        }
    }
    return strays + static_cast<int>(down.size());
}

class Recording {
public:
    explicit Recording(std::string path) : path_(std::move(path)) {}

    // Reads what was added since the last call; complete lines only.
    void Update() {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(read_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t end = chunk.rfind('\n');
        if (end == std::string::npos) return;
        read_ += end + 1;
        std::istringstream lines(chunk.substr(0, end + 1));
        for (std::string line; std::getline(lines, line);)
            Add(line);
    }

    const std::vector<std::string>& lines() const { return lines_; }
    bool Has(const std::string& word) const {
        for (const std::string& line : lines_)
            if (line.rfind(word + " ", 0) == 0) return true;
        return false;
    }
    // Key events at or after `fromMs`.
    std::vector<KeyEvent> Keys(double fromMs = 0) const {
        std::vector<KeyEvent> keys;
        for (const KeyEvent& k : keys_)
            if (k.atMs >= fromMs) keys.push_back(k);
        return keys;
    }
    // The presses that typed `typed` at or after `fromMs`, in ms after it, and how many key
    // events of those keys were not in press-release pairs.
    std::vector<double> Presses(const std::string& typed, double fromMs, int* unpaired = nullptr) const {
        std::vector<double> presses;
        for (const KeyEvent& k : keys_)
            if (k.atMs >= fromMs && k.press && k.typed == typed) presses.push_back(k.atMs - fromMs);
        if (unpaired) *unpaired = Unpaired(Keys(fromMs));
        return presses;
    }

private:
    void Add(const std::string& line) {
        lines_.push_back(line);
        std::istringstream in(line);
        std::string word, state;
        long long us = 0;
        KeyEvent key{};
        if (!(in >> word >> us >> key.code >> state >> key.typed) || word != "key") return;
        if (!(in >> key.layout)) key.layout = "-";
        key.atMs = us / 1000.0;
        key.press = state == "press";
        keys_.push_back(key);
    }

    std::string path_;
    size_t read_ = 0;
    std::vector<std::string> lines_;
    std::vector<KeyEvent> keys_;
};

// A temporary file, removed at the end.
class TempFile {
public:
    TempFile() {
        char name[] = "/tmp/keybeat-wl.XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::string Text() const {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
};

// wl_recorder started as a child, and what it logged.
class Recorder {
public:
    explicit Recorder(const std::string& program) : child_(program, {log_.path()}), recording_(log_.path()) {}
    pid_t pid() const { return child_.pid(); }
    Recording& recording() { return recording_; }
    const Recording& Read() {
        recording_.Update();
        return recording_;
    }
    bool Has(const std::string& word) { return Read().Has(word); }
    std::vector<KeyEvent> Keys(double fromMs = 0) { return Read().Keys(fromMs); }

private:
    TempFile log_;
    xdesk::Child child_;
    Recording recording_;
};

}  // namespace wlrec
