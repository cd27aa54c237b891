# The meter behind the VM's emulated USB serial adapter, for payloads of the
# VM lane booted with tests/vm/run.sh --usb-meter. Source it (POSIX sh):
#
#   . "$TIVREL_VM_LIB/usb.sh"
#   usb_start || exit 1         # udev up, the adapter found, the relay running
#   echo "$USB_LINK"            # /dev/serial/by-id/usb-...: the adapter's name
#   meter_map COM1 "$USB_LINK"  # (meter.sh) COM1 is that adapter
#
# The adapter is QEMU's usb-serial, an FTDI chip to the guest: udev loads
# ftdi_sio for it, which makes it /dev/ttyUSBn, and gives it the link
# /dev/serial/by-id/... That link, made of the adapter's serial number
# (fixed in run.sh, as in a real adapter's EEPROM), keeps its name when the
# adapter is unplugged and plugged in again, while n need not (a replug while
# the old device is still open gets the next n), as a COM number stays with
# its adapter on Windows.
#
# A test program drives the meter through $TIVREL_METER_DIR/meter-USB.ctl and
# meter-USB.ack, as meterpty's meters (meterctl.h: tivrel_meter_open(&m,
# "USB")). Commands are those of tests/vm/usbmeter.py, which runs on the host
# (send HEX, unplug, plug, sleep MS, written TOKEN, ack TOKEN), and two that
# this side answers, on the guest's view of the adapter:
#   present TOKEN   once $USB_LINK leads to a device, sets that tty raw (as a
#                   Windows port is) and answers "TOKEN OK /dev/ttyUSBn"
#   absent TOKEN    once $USB_LINK is gone: "TOKEN OK"
# Each waits at most 30 s ("TOKEN ERR ..." then). Commands run in the order
# given; a program should wait for one of these answers (or an ack) before
# it relies on the adapter's state.

: "${TIVREL_METER_DIR:=/run/tivrel}"
USB_LINK=

_usb_err() {
    echo "usb: $*" >&2
    return 1
}

# _usb_wait present|absent TOKEN: the answer to those commands.
_usb_wait() {
    _i=0
    while [ $_i -lt 600 ]; do
        if [ "$1" = present ] && [ -e "$USB_LINK" ]; then
            # A new tty echoes what it receives until a program sets it up, and under Wine
            # the meter's bytes that arrive between the open and SetCommState went back out
            # of the adapter. A Windows port never echoes: set the tty raw before Wine opens it.
            stty -F "$USB_LINK" raw -echo ||
                { echo "$2 ERR stty $USB_LINK failed"; return; }
            echo "$2 OK $(readlink -f "$USB_LINK")"
            return
        fi
        if [ "$1" = absent ] && [ ! -e "$USB_LINK" ] && [ ! -L "$USB_LINK" ]; then
            echo "$2 OK"
            return
        fi
        sleep 0.05
        _i=$((_i + 1))
    done
    echo "$2 ERR not $1 after 30 s: $USB_LINK; /dev/serial/by-id holds:" \
        "$(ls /dev/serial/by-id 2>/dev/null | tr '\n' ' ')"
}

# _usb_relay CTL ACK PORT: commands from the CTL FIFO go to the host through
# the virtio-serial PORT, except present/absent; answers go to the ACK FIFO.
# Every file is opened read-write, so that no open blocks and no end of file
# is ever seen.
_usb_relay() {
    exec 3<> "$1" 4<> "$2" 5<> "$3"
    cat <&5 >&4 &
    echo $! >> "$TIVREL_METER_DIR/meter-USB.pid"
    while IFS= read -r _line <&3; do
        case $_line in
        "present "* | "absent "*) _usb_wait "${_line%% *}" "${_line#* }" >&4 ;;
        *) printf '%s\n' "$_line" >&5 ;;
        esac
    done
}

# _usb_ask LINE: sends a command that answers, prints the answer (5 s at most).
_usb_seq=0
_usb_ask() {
    timeout 5 sh -c 'printf "%s\n" "$1" > "$2" && IFS= read -r l < "$3" && printf "%s\n" "$l"' _ \
        "$1" "$TIVREL_METER_DIR/meter-USB.ctl" "$TIVREL_METER_DIR/meter-USB.ack"
}

# usb_start: starts udev (the guest has no init system) so that the adapter
# gets its driver and its by-id link, starts the relay, checks that the host
# side answers, and sets USB_LINK to the adapter's link.
usb_start() {
    [ -x /lib/systemd/systemd-udevd ] || _usb_err "no udev in the image" || return 1
    /lib/systemd/systemd-udevd --daemon --resolve-names=never ||
        _usb_err "systemd-udevd did not start" || return 1
    # The devices found at boot, before udev ran: their drivers (xhci_pci,
    # ftdi_sio, virtio_console) load now, and their links are made.
    udevadm trigger --type=subsystems --action=add
    udevadm trigger --type=devices --action=add
    udevadm settle --timeout=60 || _usb_err "udevadm settle timed out" || return 1
    # As at boot (init.sh): no COM port of Wine's may lead to the console.
    rm -f /dev/ttyS[0-9]*

    # The adapter plugged in at boot: its one link. The controller's driver has
    # only just loaded and finds the adapter some time later: wait for it.
    _i=0
    while [ ! -e /dev/serial/by-id ] && [ $_i -lt 600 ]; do
        sleep 0.05
        _i=$((_i + 1))
    done
    udevadm settle --timeout=60
    set -- /dev/serial/by-id/*
    [ $# = 1 ] && [ -e "$1" ] ||
        _usb_err "expected one link in /dev/serial/by-id, found: $*" || return 1
    USB_LINK=$1

    _port=
    for _p in /sys/class/virtio-ports/*; do
        [ "$(cat "$_p/name" 2>/dev/null)" = tivrel.usbmeter ] && _port=/dev/${_p##*/}
    done
    [ -c "$_port" ] || _usb_err "no virtio-serial port tivrel.usbmeter (run.sh --usb-meter?)" || return 1

    mkdir -p "$TIVREL_METER_DIR"
    rm -f "$TIVREL_METER_DIR/meter-USB.pid"
    for _f in ctl ack; do
        rm -f "$TIVREL_METER_DIR/meter-USB.$_f"
        mkfifo -m 0666 "$TIVREL_METER_DIR/meter-USB.$_f" || return 1
    done
    _usb_relay "$TIVREL_METER_DIR/meter-USB.ctl" "$TIVREL_METER_DIR/meter-USB.ack" "$_port" \
        < /dev/null > /dev/null 2>&1 &
    echo $! >> "$TIVREL_METER_DIR/meter-USB.pid"

    # The host side is there once it answers (a line sent before it connected
    # would be lost, hence a few tries).
    for _try in 1 2 3; do
        _usb_seq=$((_usb_seq + 1))
        _reply=$(_usb_ask "ack usb-start-$_usb_seq") || _reply=
        [ "$_reply" = "usb-start-$_usb_seq OK" ] && return 0
    done
    _usb_err "no answer from usbmeter.py on the host ('$_reply')"
}

# usb_stop: stops the relay (udev stays: the VM ends with the payload).
usb_stop() {
    [ -f "$TIVREL_METER_DIR/meter-USB.pid" ] || return 0
    for _pid in $(cat "$TIVREL_METER_DIR/meter-USB.pid"); do
        kill "$_pid" 2>/dev/null
    done
    rm -f "$TIVREL_METER_DIR/meter-USB.pid"
}
