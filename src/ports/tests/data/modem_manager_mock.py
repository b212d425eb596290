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
  objects: as inhibit, for GetManagedObjects; "message" with it: the text
           its error carries (the default: "not allowed for this user")
'''

import dbus

BUS_NAME = 'org.freedesktop.ModemManager1'
MAIN_OBJ = '/org/freedesktop/ModemManager1'
MAIN_IFACE = 'org.freedesktop.ModemManager1'
MODEM_IFACE = 'org.freedesktop.ModemManager1.Modem'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True


def answer(how, message, ok='pass'):
    if how == 'ok':
        return ok
    if how == 'hang':
        return 'import time; time.sleep(60)'
    return 'raise dbus.exceptions.DBusException(%r, name=%r)' % (message, how)


def load(mock, parameters):
    message = parameters.get('message', 'not allowed for this user')
    mock.AddMethod(MAIN_IFACE, 'InhibitDevice', 'sb', '',
                   answer(parameters.get('inhibit', 'ok'), message))
    objects = parameters.get('objects', 'ok')
    if objects != 'ok':
        mock.AddMethod('org.freedesktop.DBus.ObjectManager', 'GetManagedObjects', '',
                       'a{oa{sa{sv}}}', answer(objects, message))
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
