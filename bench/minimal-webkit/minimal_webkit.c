/* The smallest WebKitGTK program that shows one page in a window: the
 * reference that the runtime's start-up time and memory are measured against.
 *
 *   minimal-webkit URL [WIDTH HEIGHT]
 *
 * It opens an 800 x 600 window (the runtime's default size), loads URL,
 * writes "loaded URL" to standard output when the page has loaded (the
 * benchmarks time it), and ends when the page closes itself with
 * window.close(), as the benchmark pages do, or when the window is closed.
 * Exit code 0; 1 when the load fails.
 */
#include <stdio.h>
#include <stdlib.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static int exit_code = 0;

static void on_close(WebKitWebView *view, gpointer data) {
  (void)view;
  (void)data;
  gtk_main_quit();
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("loaded %s\n", webkit_web_view_get_uri(view));
    fflush(stdout);
  }
}

static gboolean on_load_failed(WebKitWebView *view, WebKitLoadEvent event, gchar *uri, GError *error, gpointer data) {
  (void)view;
  (void)event;
  (void)data;
  g_printerr("minimal-webkit: %s: %s\n", uri, error->message);
  exit_code = 1;
  gtk_main_quit();
  return TRUE;
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 4) {
    g_printerr("usage: minimal-webkit URL [WIDTH HEIGHT]\n");
    return 64;
  }
  gtk_init(NULL, NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), argc == 4 ? atoi(argv[2]) : 800, argc == 4 ? atoi(argv[3]) : 600);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "close", G_CALLBACK(on_close), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);

  gtk_main();
  return exit_code;
}
