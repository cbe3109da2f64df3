// A window that takes dropped files, as a file manager would: the end-to-end tests drag items out of the
// program onto it with xdotool and read what arrived.
//
//   drop-target X Y      a 240 × 240 window titled "drop-target" at (X, Y); it prints "over" when a drag
//                        first moves over it (its answer to the source already sent), the local path of every
//                        dropped item on its own line of standard output, then "end" after each drop.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool drag_over = false;

// Runs after GTK has answered the move (GTK_DEST_DEFAULT_MOTION answers first); the answer is flushed to the
// X server before the line, so a test that lets go of the button once it reads "over" lets go after it.
gboolean note_drag_over(GtkWidget* widget, GdkDragContext*, gint, gint, guint, gpointer) {
    if (!drag_over) {
        drag_over = true;
        gdk_display_flush(gtk_widget_get_display(widget));
        std::printf("over\n");
        std::fflush(stdout);
    }
    return FALSE;
}

void note_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer) {
    drag_over = false;
}

void take_uris(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
               gpointer) {
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** uri = uris; uris != nullptr && *uri != nullptr; ++uri) {
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        std::printf("%s\n", path != nullptr ? path : *uri);
        g_free(path);
    }
    std::printf("end\n");
    std::fflush(stdout);
    gtk_drag_finish(context, uris != nullptr, FALSE, time);
    g_strfreev(uris);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: drop-target X Y\n");
        return 64;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drop-target");
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 240);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(window, "drag-motion", G_CALLBACK(note_drag_over), nullptr);
    g_signal_connect(window, "drag-leave", G_CALLBACK(note_drag_leave), nullptr);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(take_uris), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
}
