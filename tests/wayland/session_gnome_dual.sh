# shellcheck shell=bash
# GNOME Shell with more than one virtual monitor: sourced after
# session_gnome.sh, whose screenshots of the whole stage it cuts into the
# monitors, and the few moves the cases with two monitors make.

# One monitor's part of a screenshot of the stage, as PPM.
shot() { # OUTPUT FILE
    local g=${GEOM[$1]}
    rm -f "$SESSION_DIR/home/shot.png"
    gnome_shell shot "$SESSION_DIR/home/shot.png" &&
        convert "$SESSION_DIR/home/shot.png" -crop "$g" +repage -alpha off "ppm:$2"
}

# GNOME has one wallpaper for every monitor: the change shows on all but
# the one the prank covers.
output_wallpaper() { # OUTPUT [FILE]
    setting org.gnome.desktop.background picture-uri "file://${2:-$SESSION_DIR/wall-1.png}"
}

put_on_output() { # NAME OUTPUT
    shell_js "global.get_window_actors().map(a => a.meta_window)
        .filter(w => w.get_title() === '$1').forEach(w => w.move_to_monitor(${2#MON-}))"
    sleep 0.3
}
