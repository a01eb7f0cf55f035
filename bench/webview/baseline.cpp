// The bare WebKitGTK program the framework is measured against: one GTK 3
// window, one web view, the bench page served from a custom scheme out of an
// in-memory string, and a trivial command on one of two call paths:
//
//   --path=reply  postMessage to a handler registered with reply; the answer
//                 goes back through WebKitScriptMessageReply (the default).
//   --path=eval   plain postMessage; the answer goes back by evaluating
//                 `__benchResolve(id, value)` in the page.
//
// Nothing else: no framework, no project code.
//
// Protocol with the driver (bench/webview/run.py): one JSON line on standard
// output when the page reaches its load event ({"bench":"loaded",...}); the
// answer to that call is held until a line arrives on standard input (or
// standard input ends), so the driver can sample memory in between; a last
// line with the figures ({"bench":"report",...}), then the program exits.
//
// Other options: --seq=N (sequential calls, default 10000), --flight=N (calls
// in flight, default 1000), --sandbox (turn on WebKit's bubblewrap sandbox of
// the web process, off by default in this API version).
//
// --size=WxH: the window's size (800x600 unless told).
//
// --root=DIR --start=PATH: instead of the bench page, the files below DIR
// from the same scheme, starting at PATH (with its query), with a script
// injected at document start that reports the load event as the bench page
// does, with what the page shows (title, canvases, web fonts), and makes no
// calls: another application's page on bare WebKitGTK, the reference for
// the start and memory of that application's window.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "page.hpp"

namespace {

enum class CallPath { Reply, Eval };

struct Options {
  CallPath path = CallPath::Reply;
  long seq = 10000;
  long flight = 1000;
  bool sandbox = false;
  std::string root;   // serve the files below this folder instead of the bench page
  std::string start;  // the first page below `root`
  long width = 800;   // the window's size
  long height = 600;
};

// Reports the load event of a page of `--root` through the handler with
// reply, then ends the run when the driver says go.
constexpr const char* kRootLoadScript = R"js((function () {
  'use strict';
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.benchReply;
  if (!h) return;
  var wall = function () { return performance.timeOrigin ? performance.timeOrigin + performance.now() : Date.now(); };
  window.addEventListener('load', function () {
    var t = wall();
    var faces = [];
    document.fonts.forEach(function (f) { faces.push(f.family.replace(/"/g, '') + ' ' + f.weight + ': ' + f.status); });
    var page = { title: document.title, canvases: document.querySelectorAll('canvas').length, faces: faces };
    h.postMessage({ cmd: 'bench_loaded', args: { t_load_ms: t, kind: 'page', page: page } }).then(function () {
      return h.postMessage({ cmd: 'bench_report', args: {} });
    });
  });
})();
)js";

// The program's state, shared by the GTK callbacks: the view and the held
// "bench_loaded" answer that waits for the driver's go.
struct State {
  Options opt;
  WebKitWebView* view = nullptr;
  bool go = false;
  bool loaded = false;
  WebKitScriptMessageReply* held_reply = nullptr;  // reply path: the held "bench_loaded" answer
  JSCContext* held_context = nullptr;
  double held_eval_id = -1;                         // eval path: the held call's id
  int exit_code = 0;
};

State g_state;

std::string go_json() {
  return "{\"seq\":" + std::to_string(g_state.opt.seq) + ",\"flight\":" +
         std::to_string(g_state.opt.flight) + "}";
}

void print_line(const char* kind, const char* data_json) {
  const char* path = g_state.opt.path == CallPath::Reply ? "reply" : "eval";
  std::printf("{\"bench\":\"%s\",\"program\":\"baseline\",\"path\":\"%s\",\"data\":%s}\n", kind, path,
              data_json ? data_json : "null");
  std::fflush(stdout);
}

void print_value_line(const char* kind, JSCValue* args) {
  char* text = args ? jsc_value_to_json(args, 0) : nullptr;
  print_line(kind, text);
  g_free(text);
}

void eval_answer(double id, const std::string& value_json) {
  char id_text[32];
  std::snprintf(id_text, sizeof id_text, "%.17g", id);
  const std::string script = std::string("__benchResolve(") + id_text + "," + value_json + ")";
  webkit_web_view_evaluate_javascript(g_state.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Answers the held "bench_loaded" call once both it and the go are there.
void release_if_ready() {
  if (!g_state.go || !g_state.loaded) return;
  if (g_state.held_reply) {
    JSCValue* v = jsc_value_new_from_json(g_state.held_context, go_json().c_str());
    webkit_script_message_reply_return_value(g_state.held_reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(g_state.held_reply);
    g_object_unref(g_state.held_context);
    g_state.held_reply = nullptr;
    g_state.held_context = nullptr;
  } else if (g_state.held_eval_id >= 0) {
    eval_answer(g_state.held_eval_id, go_json());
    g_state.held_eval_id = -1;
  }
}

gboolean on_stdin(gint fd, GIOCondition, gpointer) {
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
  g_state.go = true;  // any line, or the end of input
  release_if_ready();
  return G_SOURCE_REMOVE;
}

std::string prop_string(JSCValue* obj, const char* name) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

// Reply path: {cmd, args} in, the answer through the reply.
gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                               gpointer) {
  const std::string cmd = prop_string(msg, "cmd");
  JSCValue* args = jsc_value_object_get_property(msg, "args");
  JSCContext* ctx = jsc_value_get_context(msg);
  if (cmd == "ping") {
    JSCValue* n = jsc_value_object_get_property(args, "n");
    webkit_script_message_reply_return_value(reply, n);
    g_object_unref(n);
  } else if (cmd == "bench_loaded") {
    print_value_line("loaded", args);
    g_state.loaded = true;
    g_state.held_reply = webkit_script_message_reply_ref(reply);
    g_state.held_context = JSC_CONTEXT(g_object_ref(ctx));
    release_if_ready();
  } else if (cmd == "bench_report") {
    print_value_line("report", args);
    JSCValue* v = jsc_value_new_null(ctx);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    gtk_main_quit();
  } else {
    webkit_script_message_reply_return_error_message(reply, ("Command " + cmd + " not found").c_str());
  }
  g_object_unref(args);
  return TRUE;
}

// Eval path: {id, cmd, args} in, `__benchResolve(id, value)` back.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* msg = webkit_javascript_result_get_js_value(result);
  const std::string cmd = prop_string(msg, "cmd");
  JSCValue* id_value = jsc_value_object_get_property(msg, "id");
  const double id = jsc_value_to_double(id_value);
  g_object_unref(id_value);
  JSCValue* args = jsc_value_object_get_property(msg, "args");
  if (cmd == "ping") {
    JSCValue* n = jsc_value_object_get_property(args, "n");
    char num[32];
    std::snprintf(num, sizeof num, "%.17g", jsc_value_to_double(n));
    g_object_unref(n);
    eval_answer(id, num);
  } else if (cmd == "bench_loaded") {
    print_value_line("loaded", args);
    g_state.loaded = true;
    g_state.held_eval_id = id;
    release_if_ready();
  } else if (cmd == "bench_report") {
    print_value_line("report", args);
    gtk_main_quit();
  }
  g_object_unref(args);
}

const char* content_type_of(const std::string& path) {
  static const struct {
    const char* suffix;
    const char* type;
  } types[] = {{".html", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
               {".css", "text/css"},           {".json", "application/json"}, {".woff2", "font/woff2"},
               {".png", "image/png"},          {".svg", "image/svg+xml"}};
  for (const auto& t : types) {
    const std::size_t n = std::strlen(t.suffix);
    if (path.size() >= n && path.compare(path.size() - n, n, t.suffix) == 0) return t.type;
  }
  return "application/octet-stream";
}

// A file below --root, read whole; no path with a ".." segment.
void serve_root_file(WebKitURISchemeRequest* request, const char* path) {
  const std::string rel = path ? path : "";
  if (rel.empty() || rel[0] != '/' || rel.find("/../") != std::string::npos ||
      (rel.size() >= 3 && rel.compare(rel.size() - 3, 3, "/..") == 0)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string file = g_state.opt.root + rel;
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type_of(rel));
  g_object_unref(stream);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!g_state.opt.root.empty()) return serve_root_file(request, path);
  if (path && (std::strcmp(path, "/") == 0 || std::strcmp(path, "/index.html") == 0)) {
    GInputStream* stream = g_memory_input_stream_new_from_data(bench::kPage, sizeof bench::kPage - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof bench::kPage - 1, "text/html");
    g_object_unref(stream);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::fprintf(stderr, "[baseline] load of %s failed: %s\n", uri, error->message);
  g_state.exit_code = 1;
  gtk_main_quit();
  return TRUE;
}

bool parse_options(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--path=reply") == 0) {
      opt.path = CallPath::Reply;
    } else if (std::strcmp(a, "--path=eval") == 0) {
      opt.path = CallPath::Eval;
    } else if (std::strcmp(a, "--sandbox") == 0) {
      opt.sandbox = true;
    } else if (std::strncmp(a, "--size=", 7) == 0 && std::strchr(a + 7, 'x') &&
               bench::parse_long(std::string(a + 7, std::strchr(a + 7, 'x')).c_str(), opt.width) &&
               bench::parse_long(std::strchr(a + 7, 'x') + 1, opt.height) && opt.width > 0 && opt.height > 0) {
    } else if (std::strncmp(a, "--root=", 7) == 0 && a[7] != '\0') {
      opt.root = a + 7;
    } else if (std::strncmp(a, "--start=", 8) == 0 && a[8] != '\0') {
      opt.start = a + 8;
    } else if (std::strncmp(a, "--seq=", 6) == 0 && bench::parse_long(a + 6, opt.seq)) {
    } else if (std::strncmp(a, "--flight=", 9) == 0 && bench::parse_long(a + 9, opt.flight)) {
    } else {
      std::fprintf(stderr,
                   "usage: %s [--path=reply|eval] [--seq=N] [--flight=N] [--sandbox] [--size=WxH] "
                   "[--root=DIR --start=PATH]\n",
                   argv[0]);
      return false;
    }
  }
  if (opt.root.empty() != opt.start.empty()) {
    std::fprintf(stderr, "%s: --root and --start go together\n", argv[0]);
    return false;
  }
  if (!opt.root.empty()) opt.path = CallPath::Reply;  // the page's report goes through the handler with reply
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse_options(argc, argv, g_state.opt)) return 2;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "[baseline] cannot open a display\n");
    return 1;
  }

  WebKitWebContext* web_context = webkit_web_context_get_default();
  if (g_state.opt.sandbox) webkit_web_context_set_sandbox_enabled(web_context, TRUE);
  webkit_web_context_register_uri_scheme(web_context, "bench", on_scheme_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context), "bench");
  if (!g_state.opt.root.empty()) {
    // Module scripts of a --root page load with CORS.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(web_context), "bench");
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (g_state.opt.path == CallPath::Reply) {
    g_signal_connect(content, "script-message-with-reply-received::benchReply",
                     G_CALLBACK(on_message_with_reply), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchReply", nullptr);
  } else {
    g_signal_connect(content, "script-message-received::benchEval", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "benchEval");
  }

  if (!g_state.opt.root.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(kRootLoadScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(g_state.opt.width),
                              static_cast<int>(g_state.opt.height));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  g_state.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  g_signal_connect(g_state.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_state.view));

  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);

  const std::string url = !g_state.opt.root.empty()            ? "bench://localhost/" + g_state.opt.start
                          : g_state.opt.path == CallPath::Reply ? "bench://localhost/index.html?path=reply"
                                                                : "bench://localhost/index.html?path=eval";
  webkit_web_view_load_uri(g_state.view, url.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return g_state.exit_code;
}
