# The skinned window toolkit: images and compositing, the TrueType text renderer, layers and widgets.
target_link_libraries(soniqa_skin PUBLIC platform_winsys platform_threads PkgConfig::FONTCONFIG)
