// An X server of our own (Xvfb) for tests and benchmarks of windows. Xvfb
// chooses a free display itself (-displayfd), which `xvfb-run -a` cannot do
// safely when other runs start servers at the same moment.
#pragma once
#include <sys/types.h>

#include <string>

namespace testsupport {

class VirtualScreen {
public:
    // Starts Xvfb with one screen ("WxHxDEPTH") and waits until it accepts
    // clients. Throws when it does not come up.
    explicit VirtualScreen(const std::string& screen = "1280x800x24");
    // Ends the server (it also ends when this process dies).
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // The DISPLAY value, for example ":3".
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testsupport
