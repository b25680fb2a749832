# Finding the client's widgets through the desktop accessibility bus (AT-SPI over D-Bus), as a screen reader would.
import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
ROOT = "/org/a11y/atspi/accessible/root"
# AtspiStateType bits.
STATE_SHOWING = 25


class Node:
    """One accessible object of one application, read live from the bus."""

    def __init__(self, bus, name, path):
        self._bus = bus
        self.name = name
        self.path = path

    def _call(self, interface, method, *args):
        obj = self._bus.get_object(self.name, self.path, introspect=False)
        return getattr(dbus.Interface(obj, interface), method)(*args)

    def _property(self, interface, prop):
        return self._call("org.freedesktop.DBus.Properties", "Get", interface, prop)

    def label(self):
        return str(self._property(ACCESSIBLE, "Name"))

    def description(self):
        return str(self._property(ACCESSIBLE, "Description"))

    def role(self):
        return str(self._call(ACCESSIBLE, "GetRoleName"))

    def showing(self):
        low, high = self._call(ACCESSIBLE, "GetState")
        return bool((int(high) << 32 | int(low)) & (1 << STATE_SHOWING))

    def children(self):
        return [Node(self._bus, str(n), str(p)) for n, p in self._call(ACCESSIBLE, "GetChildren")]

    def parent(self):
        name, path = self._property(ACCESSIBLE, "Parent")
        return Node(self._bus, str(name), str(path))

    def extents(self):
        """(left, top, right, bottom) in screen coordinates."""
        x, y, w, h = (int(v) for v in self._call("org.a11y.atspi.Component", "GetExtents", dbus.UInt32(0)))
        return x, y, x + w, y + h

    def visible_area(self):
        """The part of the object that its window and every scrolled view around it leave on the screen, or
        None when nothing of it is there."""
        left, top, right, bottom = self.extents()
        node = self.parent()
        while node.role() != "application":
            l, t, r, b = node.extents()
            left, top, right, bottom = max(left, l), max(top, t), min(right, r), min(bottom, b)
            node = node.parent()
        return (left, top, right, bottom) if left < right and top < bottom else None


class Desktop:
    """The accessibility bus of the current session; started on first use by the session bus."""

    def __init__(self):
        session = dbus.SessionBus()
        launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus")
        address = launcher.GetAddress(dbus_interface="org.a11y.Bus")
        self._bus = dbus.bus.BusConnection(str(address))
        self._daemon = dbus.Interface(self._bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                      "org.freedesktop.DBus")

    def application(self, pid):
        """The application object that process pid registered, or None while it has not."""
        for app in Node(self._bus, "org.a11y.atspi.Registry", ROOT).children():
            try:
                if int(self._daemon.GetConnectionUnixProcessID(app.name)) == pid:
                    return app
            except dbus.DBusException:
                continue  # an application that has just gone
        return None

    @staticmethod
    def find(app, role, label):
        """The showing objects of app with the role and accessible name; hidden pages are not entered."""
        found = []
        pending = app.children()
        while pending:
            node = pending.pop()
            try:
                if not node.showing():
                    continue
                if node.role() == role and node.label() == label:
                    found.append(node)
                pending.extend(node.children())
            except dbus.DBusException:
                continue  # a widget the last redraw replaced
        return found
