/* exported init */
// For tarnpixel's desktop tests: what the shell shows, which no interface of
// its own tells an ordinary program (windows with their places and owners).
const { Gio } = imports.gi;
const Main = imports.ui.main;

const IFACE = `<node><interface name="org.tarnpixel.GnomeTest">
  <method name="Windows"><arg type="s" direction="out"/></method>
  <method name="Pointer"><arg type="ai" direction="out"/></method>
  <method name="Overview"><arg type="s" direction="out"/></method>
</interface></node>`;

class View {
    Windows() {
        const focus = global.display.get_focus_window();
        return JSON.stringify(global.get_window_actors().map(actor => {
            const w = actor.meta_window;
            const r = w.get_frame_rect();
            return {
                pid: w.get_pid(), title: w.get_title() || '', app_id: w.get_wm_class() || '',
                x: r.x, y: r.y, width: r.width, height: r.height,
                focused: w === focus, fullscreen: w.is_fullscreen(),
                shown: actor.visible && !w.is_hidden() && !w.minimized,
                type: w.get_window_type(),
            };
        }));
    }

    // Whether the start-up is over, and the Overview (which it opens) shown or on its way.
    Overview() {
        return JSON.stringify({
            starting: Main.layoutManager._startingUp, visible: Main.overview.visible,
            animating: Main.overview.animationInProgress,
        });
    }

    Pointer() {
        const [x, y] = global.get_pointer();
        return [x, y];
    }
}

class Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(IFACE, new View());
        this._object.export(Gio.DBus.session, '/org/tarnpixel/GnomeTest');
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.tarnpixel.GnomeTest',
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._name);
        this._object.unexport();
        this._object = null;
    }
}

function init() {
    return new Extension();
}
