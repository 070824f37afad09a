/*
 * Lets a test wait for something that itself waits for this process's GTK main loop.
 * run_beside_main_loop moves the waiting to a worker while the calling thread serves the default
 * context; command_output runs a program that way, and read_clipboard uses it for xclip. init_gtk
 * should come first, on the thread that will run the loop. decode_png needs no loop.
 */
#include "platform/gtk_test_loop.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

extern char** environ;

namespace pixlatch::test_support {

bool init_gtk() {
  // The first outcome is kept, a failure included: after one call without a display, later calls
  // return false as well.
  static const bool ready = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    g_main_context_acquire(g_main_context_default());
    return true;
  }();
  return ready;
}

void run_beside_main_loop(const std::function<void()>& work) {
  std::atomic<bool> done = false;
  std::thread worker([&] {
    work();
    // The flag is set before the wakeup. The other way round, the loop could wake, still see false
    // and block again with nothing left to wake it.
    done = true;
    g_main_context_wakeup(g_main_context_default());
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
}

std::optional<Bytes> command_output(std::vector<std::string> argv) {
  std::optional<Bytes> output;
  run_beside_main_loop([&] {
    int fds[2];
    // Both ends close on exec. The copy made by adddup2 does not, so the child has the pipe only
    // as its standard output.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    // These pointers lead into argv's own strings, which live until the function returns.
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end open, read would never report the end of the output.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return;
    }
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(fds[0]);
    // The child is waited for only after its output has been read to the end; a child blocked on a
    // full pipe would never exit.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) output = std::move(bytes);
  });
  return output;
}

std::optional<Bytes> read_clipboard(const std::string& target) {
  return command_output({"xclip", "-selection", "clipboard", "-t", target, "-o"});
}

std::optional<DecodedPng> decode_png(const Bytes& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE;
  // The loader must be closed before it is released, even after a failed write, and the image is
  // complete only then.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  // The pixbuf belongs to the loader, so its pixels are copied out before the unref below.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  std::optional<DecodedPng> decoded;
  if (written && closed && pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    DecodedPng image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    image.has_alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* rows = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.reserve(std::size_t{image.width} * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const guchar* p = rows + std::size_t(y) * stride;
      for (std::uint32_t x = 0; x < image.width; ++x, p += channels) {
        image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
      }
    }
    decoded = std::move(image);
  }
  g_object_unref(loader);
  return decoded;
}

}  // namespace pixlatch::test_support
