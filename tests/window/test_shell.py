"""The application shell as a user meets it: one square window that quits at once when closed."""

import time
import unittest

from Xlib import X, display as xdisplay

from harness import MANUAL, PRODUCT_PAGE, WEBSITE, WindowTestCase, centre, shared_memory_of, wait_until


class ShellTests:
    """Cases that hold with and without a window manager."""

    def test_title_and_start_size(self):
        app = self.session.start()
        self.assertEqual(app.title(), "bk_installer")
        self.assertEqual(app.geometry()[2:], (600, 600))
        app.screenshot(f"shell-start-{self.wm_label}")

    def test_unknown_command_line_arguments_are_ignored(self):
        app = self.session.start(["--no-such-option", "-x", "some file.txt"])
        self.assertTrue(app.is_running())
        self.assertEqual(app.geometry()[2:], (600, 600))

    def test_website_and_manual_open_the_same_product_page(self):
        app = self.session.start()
        app.click(*centre(WEBSITE))
        app.click(*centre(MANUAL))
        calls = wait_until(lambda: len(self.session.recorded("xdg-open")) >= 2 and self.session.recorded("xdg-open"),
                           what="two calls of xdg-open")
        self.assertEqual(calls, [PRODUCT_PAGE, PRODUCT_PAGE])

    def test_two_starts_open_two_independent_windows(self):
        first = self.session.start()
        second = self.session.start()
        self.assertNotEqual(first.window, second.window)
        self.assertTrue(shared_memory_of(second.process.pid), "the window's image in shared memory")
        second.kill()
        # A killed installer cannot remove it; left behind, such images would use up the machine's segments.
        self.assertEqual(shared_memory_of(second.process.pid), [], "the killed installer's image left behind")
        time.sleep(0.3)  # time for the first to go with it, which it must not
        self.assertTrue(first.is_running())
        self.assertEqual(first.geometry()[2:], (600, 600))


class WithoutWindowManager(ShellTests, WindowTestCase):
    wm_label = "bare"

    # Without a window manager every top-level window that is mapped shows as a MapNotify on the root.
    def test_start_shows_no_window_but_the_main_window(self):
        connection = xdisplay.Display(self.display.name)
        try:
            connection.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
            connection.sync()
            app = self.session.start()
            connection.sync()
            mapped = []
            while connection.pending_events():
                event = connection.next_event()
                if event.type == X.MapNotify:
                    mapped.append(event.window.id)
        finally:
            connection.close()
        self.assertEqual(mapped, [int(app.window)])

    def test_resizing_from_outside_keeps_it_square_and_the_children_follow(self):
        app = self.session.start()
        app.resize(700, 500)  # as a window manager would, ignoring our hints
        wait_until(lambda: app.geometry()[2:] == (700, 700), what="a square 700 x 700 window")

        # At 700 pixels the unit is 7: WEBSITE moved with the layout; its old place is empty.
        app.click(*centre(WEBSITE))
        time.sleep(0.5)  # time for a launch that must not come
        self.assertEqual(self.session.recorded("xdg-open"), [])
        app.click(*centre(WEBSITE, 7 / 6))
        wait_until(lambda: self.session.recorded("xdg-open") == [PRODUCT_PAGE], what="WEBSITE at its new place")

        app.resize(480, 480)
        wait_until(lambda: app.geometry()[2:] == (480, 480), what="the window at 480 x 480")
        app.screenshot("shell-resized-480")


class UnderOpenbox(ShellTests, WindowTestCase):
    window_manager = "openbox"
    wm_label = "openbox"

    # A bare X server has no WM_DELETE_WINDOW protocol to speak, so closing is tested here only.
    def test_close_request_ends_the_process_with_status_0(self):
        app = self.session.start()
        app.request_close()
        self.assertEqual(app.wait_exit(), 0)

    def test_dragging_the_frame_corner_keeps_it_square(self):
        app = self.session.start()
        x, y, w, h = app.frame_geometry()
        self.assertGreater(w, 600)  # the native frame surrounds the client area

        display = self.display
        display.xdotool("mousemove", x + w - 2, y + h - 2)
        display.xdotool("mousedown", 1)
        for step in range(1, 11):
            display.xdotool("mousemove", x + w - 2 + 15 * step, y + h - 2 + 4 * step)
            time.sleep(0.03)
        display.xdotool("mouseup", 1)

        def square_and_bigger():
            width, height = app.geometry()[2:]
            return width == height and width > 620 and (width, height)

        wait_until(square_and_bigger, what="a larger square window after the drag")
        app.screenshot("shell-openbox-dragged")

        # The window manager is asked for a 1:1 aspect, so the next drag stays square while it happens.
        hints = app.size_hints()
        self.assertEqual((hints.min_aspect["num"], hints.min_aspect["denum"]), (1, 1))
        self.assertEqual((hints.max_aspect["num"], hints.max_aspect["denum"]), (1, 1))

    def test_frame_close_button_ends_the_process_with_status_0(self):
        app = self.session.start()
        x, y, w, h = app.frame_geometry()
        title_height = h - app.geometry()[3]  # openbox's default theme: the close button ends the title bar
        self.display.xdotool("mousemove", x + w - title_height // 2, y + title_height // 2)
        self.display.xdotool("click", 1)
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
