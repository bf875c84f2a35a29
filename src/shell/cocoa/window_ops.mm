// What a page may ask of its window, done with AppKit; sizes and positions the
// page sees are physical pixels, measured down from the primary screen's top.
#include <cmath>

#include "shell/cocoa/app.hpp"

namespace shell::cocoa {
namespace {

// Screen coordinates run up from the bottom of the primary screen; the page's
// run down from its top.
CGFloat primary_top() {
    NSArray* screens = [NSScreen screens];
    return [screens count] ? NSMaxY([[screens objectAtIndex:0] frame]) : 0;
}

}  // namespace

void Window::evaluate(const std::string& script) {
    [view evaluateJavaScript:ns_string(script) completionHandler:nil];
}

void Window::minimize() {
    // Not performMiniaturize:, which beeps for a window without buttons.
    [window miniaturize:nil];
}

Outcome Window::start_dragging() {
    NSEvent* press = window.heldMouseDown;
    if (!press) return std::unexpected("no mouse button is held down on the window");
    [window performWindowDragWithEvent:press];
    // The window server takes the pointer for the drag: the page would never see
    // the button come up and go on treating every move as part of the press.
    NSEvent* release = [NSEvent mouseEventWithType:NSEventTypeLeftMouseUp
                                          location:[press locationInWindow]
                                     modifierFlags:[press modifierFlags]
                                         timestamp:[press timestamp]
                                      windowNumber:[press windowNumber]
                                           context:nil
                                       eventNumber:[press eventNumber]
                                        clickCount:[press clickCount]
                                          pressure:0];
    window.heldMouseDown = nil;
    if (release) [view mouseUp:release];
    return std::string("null");
}

void Window::toggle_maximize() {
    // zoom: acts on any window; performZoom: needs a zoom button.
    [window zoom:nil];
}

void Window::close() { [window close]; }
void Window::hide() { [window orderOut:nil]; }

void Window::set_size(double width, double height) {
    // Keep the top-left corner where it is, as the page sees the window.
    NSRect frame = [window frame];
    NSPoint top_left = NSMakePoint(NSMinX(frame), NSMaxY(frame));
    [window setContentSize:NSMakeSize(std::round(width), std::round(height))];
    [window setFrameTopLeftPoint:top_left];
}

void Window::set_position(double x, double y) {
    [window setFrameTopLeftPoint:NSMakePoint(std::round(x), primary_top() - std::round(y))];
}

void Window::set_title(const std::string& title) { [window setTitle:ns_string(title)]; }
std::string Window::title() { return std_string([window title]); }
double Window::scale_factor() { return [window backingScaleFactor]; }

Pixels Window::inner_size() {
    NSRect bounds = [[window contentView] bounds];
    return {std::lround(NSWidth(bounds) * scale_factor()), std::lround(NSHeight(bounds) * scale_factor())};
}

Pixels Window::outer_position() {
    NSRect frame = [window frame];
    return {std::lround(NSMinX(frame) * scale_factor()),
            std::lround((primary_top() - NSMaxY(frame)) * scale_factor())};
}

bool Window::is_maximized() { return [window isZoomed]; }
bool Window::is_minimized() { return [window isMiniaturized]; }
bool Window::is_visible() { return [window isVisible]; }
bool Window::is_focused() { return [window isKeyWindow]; }

}  // namespace shell::cocoa
