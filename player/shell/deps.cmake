target_link_libraries(lirano_player PUBLIC platform_dialogs platform_desktop platform_process platform_vcl platform_session
  platform_mixer platform_crypto platform_instance platform_threads)
if(TARGET platform_audio)
  target_link_libraries(lirano_player PUBLIC platform_audio)
endif()
