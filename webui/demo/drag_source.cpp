// A tiny window that offers the paths given on its command line as a text/uri-list drag, so a
// real-window test can drag them onto another window with xdotool.
#include <cstdio>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace {

// Filled by main before the main loop starts and not changed afterwards, so the drag handler can
// point into these strings.
std::vector<std::string> g_uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> uris;
  for (auto& u : g_uris) {
    uris.push_back(u.data());
  }
  // GTK expects the URI array to end with a null pointer. It copies the URIs into the selection,
  // so the local array may go when the handler returns.
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    GError* error = nullptr;
    // The path must be absolute; a relative one gives null and an error, and the program ends with
    // code 2 before any window opens.
    gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
    if (!uri) {
      std::fprintf(stderr, "drag source: %s\n", error->message);
      return 2;
    }
    g_uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "webui drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  // A label has no window of its own to receive button presses, so the event box around it acts as
  // the drag source.
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
