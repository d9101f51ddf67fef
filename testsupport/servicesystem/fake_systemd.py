'''A fake systemd manager for TintoSvc's install and remove tests.

Knows the manager calls the service uses. A unit added with AddMockUnit has
the given ActiveState; StopUnit moves an active unit to "deactivating" and,
1.5 s later, to "inactive", so a remover polling once a second sees the stop
pending once.
'''

import dbus
from gi.repository import GLib

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.systemd1'
MAIN_OBJ = '/org/freedesktop/systemd1'
MAIN_IFACE = 'org.freedesktop.systemd1.Manager'
UNIT_IFACE = 'org.freedesktop.systemd1.Unit'
SYSTEM_BUS = True


def load(mock, _parameters):
    mock.units = {}
    mock.AddMethods(MAIN_IFACE, [
        ('Reload', '', '', ''),
        ('EnableUnitFiles', 'asbb', 'ba(sss)', 'ret = (True, [])'),
        ('DisableUnitFiles', 'asb', 'a(sss)', 'ret = []'),
    ])


def unit_object(mock, name):
    try:
        return mockobject.objects[mock.units[str(name)]]
    except KeyError as e:
        raise dbus.exceptions.DBusException(f'Unit {name} not loaded.',
                                            name='org.freedesktop.systemd1.NoSuchUnit') from e


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def GetUnit(self, name):
    unit_object(self, name)
    return self.units[str(name)]


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o')
def StopUnit(self, name, _mode):
    unit = unit_object(self, name)
    unit.UpdateProperties(UNIT_IFACE, {'ActiveState': 'deactivating'})

    def stopped():
        unit.UpdateProperties(UNIT_IFACE, {'ActiveState': 'inactive'})
        return False
    GLib.timeout_add(1500, stopped)
    return dbus.ObjectPath(MAIN_OBJ + '/job/1')


@dbus.service.method(MOCK_IFACE, in_signature='ss')
def AddMockUnit(self, name, active_state):
    path = MAIN_OBJ + '/unit/' + name.replace('.', '_2e')
    self.units[str(name)] = path
    self.AddObject(path, UNIT_IFACE, {'Id': name, 'ActiveState': active_state}, [])
