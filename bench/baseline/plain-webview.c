/*
 * The footprint bench's yardstick: the least a GTK 3 + WebKitGTK program can be. One window, one
 * web view with default settings showing a one-line page, the window never shown (as a tray
 * program's is at login). Built by bench/footprint.mjs; not part of Dusklight.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Hello</p>", "about:blank");
  gtk_main();
  return 0;
}
