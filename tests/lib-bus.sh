# shellcheck shell=bash
# The configuration of a D-Bus daemon of the test's own: its type (session
# or system), its socket and, if given, the folder of the services it may
# start. Anyone on it may own any name and call anything: the bus serves
# this test alone.
bus_config() { # session|system SOCKET [SERVICEDIR]
    cat <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <keep_umask/>
  <listen>unix:path=$2</listen>
  <auth>EXTERNAL</auth>
${3:+  <servicedir>$3</servicedir>
}  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}
