# The signal path, with no framework in it: the plug-in links it, and the test
# suite builds it a second time in the generic vector encoding.
function(vorn_add_engine target)
    add_library(${target} STATIC ${PROJECT_SOURCE_DIR}/source/engine/WarpEngine.cpp)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/source)
    target_compile_options(${target} PRIVATE ${VORN_WARNINGS})
    # Linked into the plug-in's shared objects, and as private to them as the rest.
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE)
endfunction()
vorn_add_engine(vorn_engine)

# The engine's reference model and the scenarios that drive it, for the tests
# and the benchmarks; links no engine, so each user picks its build of it.
if(VORN_BUILD_TESTS OR VORN_BUILD_BENCH)
    add_library(vorn_engine_support STATIC ${PROJECT_SOURCE_DIR}/tests/ReferenceWarpEngine.cpp)
    target_include_directories(vorn_engine_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/source)
    target_compile_options(vorn_engine_support PRIVATE ${VORN_WARNINGS})
endif()
