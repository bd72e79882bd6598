# What the documents refer to, installed under share/tessor_judge/ of the prefix with the same
# layout as in the checkout (examples/boards, examples/python_player, examples/tournament, docs),
# so that the relative paths in them, such as the example players file's
# {here}/../python_player/player.py, hold after installing too. The programs go to bin/ from the
# folders that build them.
set(TESSOR_SHARE_DIR share/tessor_judge)

install(FILES ${PROJECT_SOURCE_DIR}/docs/installed-README.md
        DESTINATION ${TESSOR_SHARE_DIR} RENAME README.md)
install(FILES ${PROJECT_SOURCE_DIR}/docs/writing-a-player.md ${PROJECT_SOURCE_DIR}/docs/organiser-guide.md
              ${PROJECT_SOURCE_DIR}/docs/sandbox.md
        DESTINATION ${TESSOR_SHARE_DIR}/docs)
# Every example folder, the players' sources with them (a contestant starts from one); the scripts
# keep their execute bits. The build files are of the checkout only.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${TESSOR_SHARE_DIR}/examples
        USE_SOURCE_PERMISSIONS
        PATTERN CMakeLists.txt EXCLUDE
        PATTERN __pycache__ EXCLUDE)
