target_link_libraries(soniqa_capture PUBLIC platform_pulse PkgConfig::FFMPEG)
