# The worker tasks need threads (linked for every identifier folder); the settings use the per-user
# store; result links use the text composition of the skin and start the browser as a process.
target_link_libraries(soniqa_core PUBLIC platform_registry platform_process soniqa_skin)
