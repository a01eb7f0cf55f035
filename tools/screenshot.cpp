// Saves a PNG of the whole screen of the current X display:
//   veltrane-screenshot <out.png>
// `make run` uses it where there is no desktop to look at (Xvfb).
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <out.png>\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "screenshot: cannot open display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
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
