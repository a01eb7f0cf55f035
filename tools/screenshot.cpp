// Saves a PNG of the screen of the current X display, or of one rectangle of
// it (a window's place):
//   veltrane-screenshot <out.png> [<x> <y> <width> <height>]
// `make run` uses it where there is no desktop to look at (Xvfb), and the
// window tests to keep what their window showed.
#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// A whole non-negative number that fits an int, or -1.
int whole(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1'000'000) return -1;
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: %s <out.png> [<x> <y> <width> <height>]\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "screenshot: cannot open display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int screen_width = gdk_window_get_width(root);
  const int screen_height = gdk_window_get_height(root);
  int x = 0, y = 0, width = screen_width, height = screen_height;
  if (argc == 6) {
    x = whole(argv[2]);
    y = whole(argv[3]);
    width = whole(argv[4]);
    height = whole(argv[5]);
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > screen_width || y + height > screen_height) {
      std::fprintf(stderr, "screenshot: the rectangle %s %s %s %s is not on the %dx%d screen\n", argv[2], argv[3],
                   argv[4], argv[5], screen_width, screen_height);
      return 2;
    }
  }
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, width, height);
  if (!shot) {
    std::fprintf(stderr, "screenshot: could not read the screen\n");
    return 1;
  }
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr);
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "screenshot: %s\n", error ? error->message : "could not save");
    if (error) g_error_free(error);
    return 1;
  }
  return 0;
}
