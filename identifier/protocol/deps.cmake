# The query runs the fingerprint extractor and is cancelled through the core's CancelToken.
target_link_libraries(soniqa_protocol PUBLIC soniqa_core soniqa_capture)
if(TARGET soniqa_fingerprint)
  target_link_libraries(soniqa_protocol PUBLIC soniqa_fingerprint)
endif()
