// What a page may ask of its window, done with GTK; sizes and positions the
// page sees are physical pixels.
#include <algorithm>
#include <climits>
#include <cmath>

#include "shell/gtk/app.hpp"

namespace shell::gtk {
namespace {

int pixels(double logical) {
    return static_cast<int>(std::clamp(std::lround(logical), long(INT_MIN), long(INT_MAX)));
}

}  // namespace

void Window::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void Window::minimize() { gtk_window_iconify(window); }

Outcome Window::start_dragging() {
    if (!press) return std::unexpected("no mouse button is held down on the window");
    const GdkEventButton& held = press->button;
    gtk_window_begin_move_drag(window, static_cast<gint>(held.button), pixels(held.x_root),
                               pixels(held.y_root), held.time);
    // The drag takes the pointer: the page would never see the button come up
    // and go on treating every move as part of the press.
    GdkEvent* release = gdk_event_copy(press.get());
    release->type = GDK_BUTTON_RELEASE;
    release->button.state |= GDK_BUTTON1_MASK << (held.button - 1);
    gtk_widget_event(GTK_WIDGET(view), release);
    gdk_event_free(release);
    press.reset();
    return std::string("null");
}

void Window::toggle_maximize() {
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
}

void Window::close() { gtk_window_close(window); }
void Window::hide() { gtk_widget_hide(GTK_WIDGET(window)); }

void Window::set_size(double width, double height) {
    if (!config.resizable) fix_size(window, pixels(width), pixels(height));
    gtk_window_resize(window, pixels(width), pixels(height));
}

void Window::set_position(double x, double y) { gtk_window_move(window, pixels(x), pixels(y)); }
void Window::set_title(const std::string& title) { gtk_window_set_title(window, title.c_str()); }

std::string Window::title() {
    const char* t = gtk_window_get_title(window);
    return t ? t : "";
}

double Window::scale_factor() { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

Pixels Window::inner_size() {
    long scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return {gtk_widget_get_allocated_width(GTK_WIDGET(view)) * scale,
            gtk_widget_get_allocated_height(GTK_WIDGET(view)) * scale};
}

Pixels Window::outer_position() {
    long scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    return {x * scale, y * scale};
}

bool Window::is_maximized() { return gtk_window_is_maximized(window); }
bool Window::is_visible() { return gtk_widget_get_visible(GTK_WIDGET(window)); }
bool Window::is_focused() { return gtk_window_is_active(window); }
bool Window::is_decorated() { return gtk_window_get_decorated(window); }

}  // namespace shell::gtk
