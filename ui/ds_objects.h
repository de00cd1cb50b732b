// The generic interface to every object class of the display server: objects and sub-objects
// of any class created, changed, queried, read and destroyed with attribute pairs (an attribute
// id and its value, by the attribute's data type) or with argument lists that a process keeps
// (copies of values, or references to 4GL variables); the server's classes, resources and
// events; the application's class name.
#pragma once

void ds_objects_install();
