#!/usr/bin/python3
"""The demo's hand on the private system bus: waits for peers, and makes the
fake logind and UPower (python3-dbusmock) do what a real machine would.

  demo-service-bus.py wait NAME              until NAME has an owner
  demo-service-bus.py logon ID UID USER      a session on seat0 and SessionNew
  demo-service-bus.py lid open|closed        UPower's LidIsClosed
  demo-service-bus.py listen PATH FILE       appends each datagram at PATH to FILE
"""
import socket
import sys
import time

import dbus

MOCK = 'org.freedesktop.DBus.Mock'
LOGIND = 'org.freedesktop.login1'


def system_bus():
    return dbus.SystemBus()


def wait(name):
    bus = system_bus()
    for _ in range(2000):
        if bus.name_has_owner(name):
            return
        time.sleep(0.01)
    sys.exit(f'{name} did not appear on the bus')


def logon(session_id, uid, user):
    bus = system_bus()
    logind = bus.get_object(LOGIND, '/org/freedesktop/login1')
    path = logind.AddSession(session_id, 'seat0', dbus.UInt32(int(uid)), user, True,
                             dbus_interface=MOCK)
    session = bus.get_object(LOGIND, path)
    for name, value in (('Type', 'x11'), ('Display', ':0')):
        session.Set('org.freedesktop.login1.Session', name, value,
                    dbus_interface='org.freedesktop.DBus.Properties')
    logind.EmitSignal('org.freedesktop.login1.Manager', 'SessionNew', 'so',
                      [session_id, dbus.ObjectPath(path)], dbus_interface=MOCK)


def lid(state):
    upower = system_bus().get_object('org.freedesktop.UPower', '/org/freedesktop/UPower')
    upower.Set('org.freedesktop.UPower', 'LidIsClosed', dbus.Boolean(state == 'closed'),
               dbus_interface='org.freedesktop.DBus.Properties')


def listen(path, file_name):
    receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    receiver.bind(path)
    with open(file_name, 'ab', buffering=0) as out:
        while True:
            out.write(receiver.recv(65536).replace(b'\n', b'  ') + b'\n')


COMMANDS = {'wait': wait, 'logon': logon, 'lid': lid, 'listen': listen}

if __name__ == '__main__':
    COMMANDS[sys.argv[1]](*sys.argv[2:])
