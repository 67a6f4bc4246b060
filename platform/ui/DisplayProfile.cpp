/*
 * Reads an ICC profile from a property of an X11 root window and makes a colour space of it.
 * rootWindowProperty answers empty bytes for each failure it meets, and colorSpaceFromRootProperty
 * turns those, and bytes that ColorSpace refuses, into generic RGB.
 */
#include "ui/DisplayProfile.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include "foundation/Exception.h"

namespace platform::ui {

namespace {
Value::Data rootWindowProperty(xcb_connection_t* connection, int screenNumber, const std::string& name) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    // rem counts the screens left, so a number past the last screen ends here.
    if (!screens.rem) return {};
    const xcb_window_t root = screens.data->root;
    // The argument 1 asks for an existing atom only: a name nobody has interned gives
    // XCB_ATOM_NONE instead of creating it on the server.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return {};
    const xcb_atom_t property = atom->atom;
    std::free(atom);
    if (property == XCB_ATOM_NONE) return {};
    // The length is in 32-bit units; one read up to the profile limit.
    const auto longLength = static_cast<std::uint32_t>(imaging::ColorSpace::kMaximumProfileBytes / 4 + 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, property, XCB_GET_PROPERTY_TYPE_ANY, 0, longLength), nullptr);
    if (!reply) return {};
    Value::Data bytes;
    const int length = xcb_get_property_value_length(reply);
    // Only a complete list of bytes is accepted. A property longer than the requested length
    // leaves bytes_after above zero and is dropped, not cut short.
    if (reply->format == 8 && length > 0 && reply->bytes_after == 0) {
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        bytes.assign(data, data + length);
    }
    std::free(reply);
    return bytes;
}
}  // namespace

std::shared_ptr<const imaging::ColorSpace> displayColorSpace(int screenNumber) {
    const std::string name = screenNumber > 0 ? "_ICC_PROFILE_" + std::to_string(screenNumber) : "_ICC_PROFILE";
    return colorSpaceFromRootProperty(screenNumber, name);
}

std::shared_ptr<const imaging::ColorSpace> colorSpaceFromRootProperty(int screenNumber, const std::string& property) {
    // Null before the application object exists and on platforms other than X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return imaging::ColorSpace::genericRGB();
    Value::Data bytes = rootWindowProperty(x11->connection(), screenNumber, property);
    if (bytes.empty()) return imaging::ColorSpace::genericRGB();
    try {
        return imaging::ColorSpace::withICCProfile(std::move(bytes));
    } catch (const Exception&) {
        return imaging::ColorSpace::genericRGB();
    }
}

}  // namespace platform::ui
