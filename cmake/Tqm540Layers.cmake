# The folders of src/, bottom to top. A folder is a layer: its files build into one static library,
# tqm540_<folder> (a program folder: its executable), and include only folders listed before it
# that are of the core or of its own kind; a program may include every library folder.
# Kinds: core (QtCore only: no QtGui, QtWidgets or QtNetwork header), network, widgets, program.
# src/CMakeLists.txt makes the libraries from this list, cmake/CheckLayers.cmake (the test
# layers_include_downward) checks every include against it.
set(TQM540_FOLDERS "")
macro(tqm540_layer folder kind)
    list(APPEND TQM540_FOLDERS ${folder})
    set(TQM540_KIND_${folder} ${kind})
endmacro()

tqm540_layer(base core)         # the ground floor: log store, log levels, options, build version
tqm540_layer(relay core)        # a switch as values: positions, state, geometry, the diagram's figure
tqm540_layer(hardware core)     # the card contract, its cards, the clock, the card controller
tqm540_layer(config core)       # configuration files: reading, writing, paths, file type registration
tqm540_layer(health core)       # wear and fault records of the switches
tqm540_layer(unit core)         # SwitchUnit, the one owner of the unit's state, and what runs it
tqm540_layer(instance network)  # one program per card: the card lock
tqm540_layer(remote network)    # SCPI over TCP, VXI-11, mDNS/DNS-SD
tqm540_layer(web network)       # the web page
tqm540_layer(relayview widgets) # the relay frame item, its labels and arrow
tqm540_layer(healthview widgets) # the timeline view and the Health window
tqm540_layer(windows widgets)   # the log window and the About window
tqm540_layer(app widgets)       # the main window and the parts that act for it
tqm540_layer(control program)   # tqm540-control, the desktop program
tqm540_layer(server program)    # tqm540-server, the unit without a display
