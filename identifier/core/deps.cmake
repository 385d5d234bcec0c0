# The worker tasks need threads (linked for every identifier folder); the settings use the per-user
# store; result links use the text composition of the skin and start the browser as a process.
target_link_libraries(soniqa_core PUBLIC platform_registry platform_process soniqa_skin)
# The controller runs the identification (protocol) on the capture source and ends on the session's
# termination signals.
target_link_libraries(soniqa_core PUBLIC soniqa_capture soniqa_protocol platform_session)
