'''ModemManager for a test's private bus (a python3-dbusmock template).

The manager object, an object manager, with the modems the parameters
name, and InhibitDevice, which answers as the parameters say. Every call is
in the mock's log (-l FILE): "InhibitDevice "UID" True".

parameters:
  modems:  [{"uid": "/sys/devices/...", "primary": "ttyUSB2",
             "ports": [["ttyUSB0", 3], ["ttyUSB2", 3]]}, ...]
  inhibit: "ok" (the default), "hang" (no answer for a minute), or the
           D-Bus error name InhibitDevice answers with
           ("org.freedesktop.DBus.Error.AccessDenied")
'''

import dbus

BUS_NAME = 'org.freedesktop.ModemManager1'
MAIN_OBJ = '/org/freedesktop/ModemManager1'
MAIN_IFACE = 'org.freedesktop.ModemManager1'
MODEM_IFACE = 'org.freedesktop.ModemManager1.Modem'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True


def load(mock, parameters):
    inhibit = parameters.get('inhibit', 'ok')
    if inhibit == 'ok':
        code = 'pass'
    elif inhibit == 'hang':
        code = 'import time; time.sleep(60)'
    else:
        code = ('raise dbus.exceptions.DBusException("not allowed for this user", name=%r)'
                % inhibit)
    mock.AddMethod(MAIN_IFACE, 'InhibitDevice', 'sb', '', code)
    for i, modem in enumerate(parameters.get('modems', [])):
        ports = dbus.Array([dbus.Struct((name, dbus.UInt32(kind)), signature='su')
                            for name, kind in modem.get('ports', [])], signature='(su)')
        mock.AddObject('%s/Modem/%d' % (MAIN_OBJ, i), MODEM_IFACE, {
            'Device': dbus.String(modem['uid']),
            'PrimaryPort': dbus.String(modem.get('primary', '')),
            'Ports': ports,
            'Manufacturer': dbus.String('Velmo'),
            'State': dbus.Int32(8),
        }, [])
