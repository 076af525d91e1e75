// The floor for the start-up benchmark: the least a WebKitGTK program needs to show the page.
// One undecorated 1100×750 window, one web view, the page build answered from disk on the same
// scheme the program uses. No bridge, so the page's native calls fail, and nothing else.
// Usage: bare_window DIST_DIR

#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

// Set once in main from the only argument, before GTK starts; the scheme handler joins each
// requested path onto it.
static const char* dist_dir;

// The type is chosen by suffix alone, so any other file, such as a .svg or .json one, goes out as
// application/octet-stream.
static const char* content_type(const char* path) {
  if (g_str_has_suffix(path, ".html")) return "text/html";
  if (g_str_has_suffix(path, ".js")) return "text/javascript";
  if (g_str_has_suffix(path, ".css")) return "text/css";
  return "application/octet-stream";
}

// Every refusal, whether a path with "..", a missing path or an unreadable file, ends the request
// as not found.
static void fail(WebKitURISchemeRequest* request, const char* path) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A path holding ".." is refused before it is joined to dist_dir; a request with no path is
  // reported under an empty name.
  if (!path || strstr(path, "..")) {
    fail(request, path ? path : "");
    return;
  }
  while (*path == '/') ++path;
  if (!*path) path = "index.html";

  char* file = g_build_filename(dist_dir, path, NULL);
  char* body = NULL;
  gsize size = 0;
  // The whole file is read into memory at once; the error detail is dropped and any failure
  // becomes the not-found reply.
  gboolean read = g_file_get_contents(file, &body, &size, NULL);
  g_free(file);
  if (!read) {
    fail(request, path);
    return;
  }
  // g_bytes_new_take takes ownership of body, and the memory stream holds its own reference to the
  // bytes, so this reference can go at once.
  GBytes* bytes = g_bytes_new_take(body, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s DIST_DIR\n", argv[0]);
    return 2;
  }
  dist_dir = argv[1];
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  // The scheme is registered on the default context before the view is made, because
  // webkit_web_view_new uses that context; the secure and CORS marks follow.
  webkit_web_context_register_uri_scheme(context, "vellumark", on_scheme_request, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vellumark");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vellumark");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 750);
  // Closing the window ends gtk_main, and main then returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vellumark://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
