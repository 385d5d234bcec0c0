target_link_libraries(soniqa_fingerprint PUBLIC soniqa_capture)
if(FFTW3_FOUND)
  target_link_libraries(soniqa_fingerprint PRIVATE PkgConfig::FFTW3)
  target_compile_definitions(soniqa_fingerprint PRIVATE SONIQA_HAVE_FFTW3)
endif()
# The fingerprint must come out bit for bit the same on every machine and in every vector form:
# no multiply and add fused into one rounding, even in functions built for newer instruction sets.
target_compile_options(soniqa_fingerprint PRIVATE -ffp-contract=off)
