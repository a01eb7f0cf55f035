/*
 * Decides, for each download started in a web context, whether it may go ahead, and gives each
 * allowed one a file of its own. `DownloadGuard` connects to the context's download-started
 * signal. An allowed download must come from our own origin and from a view that `own_page_`
 * accepts. It gets a destination handler, which creates a fresh empty file in the download folder
 * and records that file's device and inode. It also gets a failure handler, which removes that
 * file only if it is still the same empty regular file. Every other download is cancelled, and any
 * destination request it still makes is refused.
 */
#include "downloads.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

#include <filesystem>

#include <veltrane/common/log.hpp>

#include "bridge_protocol.hpp"
#include "download_names.hpp"

namespace brisel {

namespace {

// The file a kept download was given, so a failed one can take back only
// its own empty file.
struct Reserved {
  // The reserved file's path, plus its device and inode as seen just after it was created. Device
  // and inode stay 0 when lstat fails.
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The key under which a `Reserved` record is attached to the download object, which deletes the
// record when the download goes away.
const char* const kReservedKey = "brisel-reserved-file";

}  // namespace

// Uses the user's named download folder unless it is unset or empty, or names the home folder
// itself. Otherwise it uses <home>/Downloads, or "/Downloads" with no home. When `equivalent`
// fails, `ec` takes the error and the named folder is kept.
std::string download_folder() {
  const char* home = g_get_home_dir();
  const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (named && *named) {
    std::error_code ec;
    if (!home || !std::filesystem::equivalent(named, home, ec)) return named;
  }
  return (std::filesystem::path(home ? home : "/") / "Downloads").string();
}

struct DownloadSignals {
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<DownloadGuard*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    WebKitWebView* view = webkit_download_get_web_view(download);
    // A missing URI or view counts as not ours.
    const bool ours = uri && downloads::is_own_download(uri, self->origin_) && view && self->own_page_(view);
    if (ours) {
      // The handlers get no user data, so they do not depend on the guard still existing.
      g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
      g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
      return;
    }
    veltrane::log_line("brisel", "refused a download from " + protocol::origin_of(uri ? uri : ""));
    // No destination is ever chosen for it, whatever WebKit does next.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_refused_destination), nullptr);
    webkit_download_cancel(download);
  }

  // Returning TRUE stops other handlers from choosing a destination.
  static gboolean on_refused_destination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const std::string folder = download_folder();
    // Mode 0700 applies only to folders that this call creates.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
      veltrane::log_error("brisel", "cannot create the download folder " + folder);
      webkit_download_cancel(download);
      return TRUE;
    }
    auto path = downloads::reserve_fresh_file(folder, downloads::safe_file_name(suggested ? suggested : ""));
    if (!path) {
      veltrane::log_error("brisel", "cannot save a download: " + path.error());
      webkit_download_cancel(download);
      return TRUE;
    }
    // Ownership passes to the download object through `g_object_set_data_full`, whose destroy
    // callback frees the record.
    auto* reserved = new Reserved{path->string()};
    struct stat st {};
    if (::lstat(reserved->path.c_str(), &st) == 0) {
      reserved->dev = st.st_dev;
      reserved->ino = st.st_ino;
    }
    g_object_set_data_full(G_OBJECT(download), kReservedKey, reserved,
                           [](gpointer p) { delete static_cast<Reserved*>(p); });
    // The file is ours (just created empty), so WebKit may write over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    // When the path cannot be turned into a URI, the download is cancelled. The failure handler
    // may then take back the empty file.
    gchar* dest = g_filename_to_uri(reserved->path.c_str(), nullptr, nullptr);
    if (!dest) {
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_destination(download, dest);
    g_free(dest);
    veltrane::log_line("brisel", "saving a download as " + path->filename().string());
    return TRUE;
  }

  // A failed or cancelled download leaves no empty file of ours behind.
  static void on_failed(WebKitDownload* download, GError*, gpointer) {
    auto* reserved = static_cast<Reserved*>(g_object_get_data(G_OBJECT(download), kReservedKey));
    if (!reserved) return;
    struct stat st {};
    // The file is removed only if it is still a regular, empty file with the recorded device and
    // inode. A file that was replaced, or that already holds data, stays.
    if (::lstat(reserved->path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        st.st_dev == reserved->dev && st.st_ino == reserved->ino) {
      ::unlink(reserved->path.c_str());
    }
  }
};

// `this` is passed as signal data, so the guard must not move while it is connected.
DownloadGuard::DownloadGuard(WebKitWebContext* context, protocol::OwnOrigin origin,
                             std::function<bool(WebKitWebView*)> own_page)
    : context_(context), origin_(std::move(origin)), own_page_(std::move(own_page)) {
  handler_ = g_signal_connect(context_, "download-started", G_CALLBACK(DownloadSignals::on_started), this);
}

// Disconnecting stops `on_started` from receiving a pointer to a destroyed guard.
DownloadGuard::~DownloadGuard() {
  if (handler_) g_signal_handler_disconnect(context_, handler_);
}

}  // namespace brisel
