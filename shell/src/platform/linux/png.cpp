/*
 * Turns PNG bytes into an Image of tightly packed 8-bit RGBA rows, four bytes per pixel, by
 * decoding with GdkPixbuf and copying each row without its padding.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/desktop_shell.h"

namespace vellumark::platform {

Result<Image> decode_png(std::span<const uint8_t> png) {
  GInputStream* stream =
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GError* err = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &err);
  g_object_unref(stream);
  if (!pixbuf) {
    // The message is copied before the error is freed.
    std::string text = err ? err->message : "cannot decode the image";
    if (err) g_error_free(err);
    return error(text);
  }
  // With FALSE, existing pixels keep their alpha and a source without one becomes opaque, so each
  // pixel has four channels.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  Image image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.reserve(size_t{image.width} * image.height * 4);
  // The row stride can be wider than width × 4; width 3 copies 12 bytes from each row even when
  // the stride is 16.
  for (uint32_t y = 0; y < image.height; ++y)
    image.rgba.insert(image.rgba.end(), pixels + y * stride, pixels + y * stride + image.width * 4);
  g_object_unref(rgba);
  return image;
}

}  // namespace vellumark::platform
