zarn_sources (PLUGIN_TESTS
                  WaveformDisplayTest.cpp)
    zarn_sources (GALLERY WaveformGallery.cpp)
        zarn_sources (GALLERY_TESTS WaveformGalleryTest.cpp)
