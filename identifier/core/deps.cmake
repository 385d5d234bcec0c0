# The worker tasks need threads (linked for every identifier folder); the settings use the per-user store.
target_link_libraries(soniqa_core PUBLIC platform_registry)
