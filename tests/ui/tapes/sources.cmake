zarn_sources (GALLERY TapeFaceGallery.cpp)
