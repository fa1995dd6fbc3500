// libvynEngine.so is assembled from the module libraries linked whole into
// this target; this file only gives the target a translation unit of its own.
