// The installation's events on their way to a page that may not listen yet.
// The worker starts with the window, before the page has loaded; the page
// attaches once it listens. Until then the relay keeps only what the page must
// still see: the latest event of each progress kind (a burst of old ones would
// read as a false speed to a meter that samples by arrival) and every other
// event (error, running, done), in the order they were sent.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/events.hpp"

namespace core {

class InstallationRelay final : public EventSink {
public:
    // Any thread: held until attach(), then passed straight on.
    void emit(std::string_view name, std::string_view payload_json) noexcept override;

    // Sends `page` what is held, then every later event, in order. Only the
    // first call attaches; false for any later one, which changes nothing.
    bool attach(EventSinkPtr page);

private:
    std::mutex mutex_;
    EventSinkPtr page_;
    std::vector<std::pair<std::string, std::string>> held_;  // name, payload
};

}  // namespace core
