# brivo_modulo(NOME PASTA [VELOCIDADE] DEPENDE alvos... [SALAS subpastas...]): uma biblioteca
# estática com todos os .cpp de src/PASTA e das SALAS dela (subpastas do mesmo módulo, não módulos
# à parte), compilados em lotes. Cabeçalhos incluídos a partir de src/ ("nucleo/resultado.hpp").
# VELOCIDADE: o módulo fica em -O2 quando o resto vai em -Os (BRIVO_OTIMIZAR_TAMANHO), com o
# cabeçalho pré-compilado dos módulos em -O2 (um cabeçalho pré-compilado só serve a unidades com o
# mesmo nível de otimização).
function(brivo_modulo nome pasta)
  cmake_parse_arguments(M "VELOCIDADE" "" "DEPENDE;SALAS" ${ARGN})
  file(GLOB fontes CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${pasta}/*.cpp)
  foreach(sala IN LISTS M_SALAS)
    file(GLOB fontes_sala CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${pasta}/${sala}/*.cpp)
    list(APPEND fontes ${fontes_sala})
  endforeach()
  add_library(brivo_${nome} STATIC ${fontes})
  target_include_directories(brivo_${nome} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(brivo_${nome} PUBLIC ${M_DEPENDE})
  if(M_VELOCIDADE AND BRIVO_OTIMIZAR_TAMANHO)
    target_compile_options(brivo_${nome} PRIVATE -O2)
    if(BRIVO_PRE_COMPILAR)
      # O primeiro módulo em -O2 faz o cabeçalho pré-compilado; os outros o reusam.
      get_property(pre_compilado_o2 GLOBAL PROPERTY BRIVO_PRE_COMPILADO_O2)
      if(pre_compilado_o2)
        target_precompile_headers(brivo_${nome} REUSE_FROM ${pre_compilado_o2})
      else()
        target_precompile_headers(brivo_${nome} PRIVATE ${BRIVO_PRE_COMPILADOS})
        set_property(GLOBAL PROPERTY BRIVO_PRE_COMPILADO_O2 brivo_${nome})
      endif()
    endif()
  else()
    brivo_usar_pre_compilados(brivo_${nome})
  endif()
  brivo_compilar_em_lotes(brivo_${nome})
endfunction()

# Compilação em lotes (unity build): os .cpp de um alvo entram de oito em oito numa unidade só.
# Cada unidade com corrotinas instancia de novo as mesmas máquinas do Asio; num lote elas são
# instanciadas e otimizadas uma vez, e o alvo compila com 40% menos CPU. Por isso os nomes internos
# (namespace anônimo, static) de um alvo em lotes não se repetem entre os seus arquivos.
# Um arquivo com a propriedade BRIVO_FORA_DOS_LOTES compila sozinho: num lote grande o g++ esgota
# o crescimento que se permite por unidade e deixa de inlinar as funções pequenas dele.
# Os lotes são nossos, não o UNITY_BUILD do CMake: o dele inclui cada .cpp pelo caminho absoluto,
# e o conteúdo do lote mudaria de um clone para outro (o ccache não acharia nada). Os nossos
# incluem pelo caminho relativo à pasta do lote.
option(BRIVO_LOTES "Compilação em lotes (unity build)" ON)
function(brivo_compilar_em_lotes alvo)
  if(NOT BRIVO_LOTES)
    return()
  endif()
  get_target_property(fontes ${alvo} SOURCES)
  list(FILTER fontes INCLUDE REGEX "\\.cpp$")
  set(pasta ${CMAKE_CURRENT_BINARY_DIR}/lotes_${alvo})
  set(lote "")
  set(n 0)
  set(indice 0)
  foreach(fonte IN LISTS fontes)
    get_source_file_property(definicoes ${fonte} COMPILE_DEFINITIONS)
    get_source_file_property(sozinha ${fonte} BRIVO_FORA_DOS_LOTES)
    if(definicoes OR sozinha OR NOT IS_ABSOLUTE ${fonte})
      continue()  # uma unidade com definições próprias, gerada ou pedida à parte compila sozinha
    endif()
    file(RELATIVE_PATH relativo ${pasta} ${fonte})
    string(APPEND lote "#include \"${relativo}\"\n")
    set_source_files_properties(${fonte} PROPERTIES HEADER_FILE_ONLY ON)
    math(EXPR n "${n} + 1")
    if(n EQUAL 8)
      file(CONFIGURE OUTPUT ${pasta}/lote_${indice}.cpp CONTENT "${lote}" @ONLY)
      target_sources(${alvo} PRIVATE ${pasta}/lote_${indice}.cpp)
      math(EXPR indice "${indice} + 1")
      set(lote "")
      set(n 0)
    endif()
  endforeach()
  if(n GREATER 0)
    file(CONFIGURE OUTPUT ${pasta}/lote_${indice}.cpp CONTENT "${lote}" @ONLY)
    target_sources(${alvo} PRIVATE ${pasta}/lote_${indice}.cpp)
  endif()
  # Num lote cada .cpp é incluído, e o g++ trata os tipos internos dele como de um cabeçalho:
  # todo quadro de corrotina com um lambda ou um tipo do namespace anônimo daria o aviso.
  target_compile_options(${alvo} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Cabeçalhos pré-compilados. O Asio com as corrotinas, o fmt e o nlohmann-json custam vários
# segundos de análise a cada unidade que os inclui (um quarto da CPU de uma unidade típica do SIP
# em -O2). Um só cabeçalho pré-compilado, feito em brivo_nucleo, serve todas as bibliotecas,
# benchmarks e alvos de fuzz; os testes usam o de brivo_apoio_testes, que soma o GoogleTest. Todos
# os alvos de um build compilam com as mesmas opções e definições, o que o reuso exige.
set(BRIVO_PRE_COMPILADOS
  <algorithm> <array> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <variant> <vector>
  <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp>
  <asio/experimental/as_tuple.hpp> <asio/experimental/awaitable_operators.hpp>
  <asio/io_context.hpp> <asio/ip/tcp.hpp> <asio/ip/udp.hpp> <asio/post.hpp>
  <asio/steady_timer.hpp> <asio/strand.hpp> <asio/this_coro.hpp> <asio/use_awaitable.hpp>
  <asio/use_future.hpp>
  <fmt/format.h> <nlohmann/json.hpp>)
option(BRIVO_PRE_COMPILAR "Cabeçalhos pré-compilados" ON)

# O alvo passa a usar o cabeçalho pré-compilado do núcleo (o próprio brivo_nucleo o produz).
function(brivo_usar_pre_compilados alvo)
  if(NOT BRIVO_PRE_COMPILAR)
    return()
  endif()
  if(alvo STREQUAL "brivo_nucleo")
    target_precompile_headers(brivo_nucleo PRIVATE ${BRIVO_PRE_COMPILADOS})
  else()
    target_precompile_headers(${alvo} REUSE_FROM brivo_nucleo)
  endif()
endfunction()

# O g++ 12 acusa em falso um delete "incompatível" nos quadros das corrotinas do Asio (o quadro
# vem do reciclador do Asio e volta a ele pelo operator delete do próprio quadro; o aviso aparece
# ou não conforme o que o compilador decide inlinar). Só nos alvos com corrotinas que o acusam, e
# só no g++ 12.
function(brivo_sem_aviso_falso_de_quadro alvo)
  target_compile_options(${alvo} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-mismatched-new-delete>)
endfunction()

# brivo_testes(NOME PASTA DEPENDE alvos... [ROTULOS rótulos...]): os testes de tests/PASTA.
# O sufixo do arquivo dá o rótulo do CTest e o executável:
#   *_teste.cpp -> testes_NOME        (unidade: sem rede além de 127.0.0.1:0, sem relógio, sem desktop)
#   *_pares.cpp -> testes_NOME_pares  (pares: kamailio, sipp, baresip em loopback)
#   *_cofre.cpp -> testes_NOME_cofre  (cofre: Secret Service num D-Bus privado)
#   *_audio.cpp -> testes_NOME_audio  (audio: PulseAudio com null sinks)
#   *_janela.cpp -> testes_NOME_janela (janela: o aplicativo sob o Xvfb; só com ROTULOS janela)
# O apoio (tests/apoio/*.cpp) é a biblioteca brivo_apoio_testes, compilada uma vez e ligada a todo
# executável de teste.
function(brivo_testes nome pasta)
  cmake_parse_arguments(T "" "" "DEPENDE;ROTULOS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "brivo_testes(${nome}): argumentos desconhecidos: ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_ROTULOS)
    set(T_ROTULOS unidade pares cofre audio)
  endif()
  foreach(rotulo IN LISTS T_ROTULOS)
    if(rotulo STREQUAL "unidade")
      set(sufixo teste)
      set(exe testes_${nome})
    else()
      set(sufixo ${rotulo})
      set(exe testes_${nome}_${rotulo})
    endif()
    file(GLOB fontes CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${pasta}/*_${sufixo}.cpp)
    if(fontes)
      add_executable(${exe} ${fontes})
      target_link_libraries(${exe} PRIVATE ${T_DEPENDE} brivo_apoio_testes GTest::gtest_main)
      if(BRIVO_PRE_COMPILAR)
        target_precompile_headers(${exe} REUSE_FROM brivo_apoio_testes)
      endif()
      brivo_compilar_em_lotes(${exe})
      if(rotulo STREQUAL "audio")
        # Um só servidor de som por execução, e o som anda em tempo real: com a máquina tomada pelo
        # resto da suíte, o pacat que toca o tom e a reprodução falham por falta de CPU, não por
        # defeito. Esses testes correm sozinhos.
        gtest_discover_tests(${exe} PROPERTIES LABELS ${rotulo} RUN_SERIAL TRUE DISCOVERY_TIMEOUT 60)
      elseif(rotulo STREQUAL "janela")
        # Um aplicativo por vez: todos usam o mesmo id no D-Bus e os mesmos nomes da área de
        # trabalho de teste.
        gtest_discover_tests(${exe} PROPERTIES LABELS ${rotulo} RESOURCE_LOCK ${rotulo}
                             DISCOVERY_TIMEOUT 60)
      elseif(rotulo STREQUAL "cofre")
        # Um só chaveiro por execução: esses testes não correm juntos.
        gtest_discover_tests(${exe} PROPERTIES LABELS ${rotulo} RESOURCE_LOCK ${rotulo}
                             DISCOVERY_TIMEOUT 60)
      else()
        gtest_discover_tests(${exe} PROPERTIES LABELS ${rotulo} DISCOVERY_TIMEOUT 60)
      endif()
    endif()
  endforeach()
endfunction()

# A biblioteca de apoio dos testes: todo tests/apoio/*.cpp e o GoogleTest. As pastas do projeto e
# do build só entram em caminhos.cpp: um caminho da máquina na linha de compilação de cada teste
# faria o ccache de um clone noutra pasta recompilar todos.
function(brivo_apoio_testes)
  file(GLOB fontes CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/apoio/*.cpp)
  add_library(brivo_apoio_testes STATIC ${fontes})
  target_include_directories(brivo_apoio_testes PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  # O OpenSSL ligado de verdade: o painel falso e as chaves dos testes usam funções que o
  # programa não usa (e que a pilha SIP não abre sozinha).
  target_link_libraries(brivo_apoio_testes PUBLIC brivo_core GTest::gtest GTest::gmock OpenSSL::SSL)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/apoio/caminhos.cpp PROPERTIES
    COMPILE_DEFINITIONS "BRIVO_DIR_FONTES=\"${CMAKE_SOURCE_DIR}\";BRIVO_DIR_BUILD=\"${CMAKE_BINARY_DIR}\""
    SKIP_PRECOMPILE_HEADERS ON)
  brivo_compilar_em_lotes(brivo_apoio_testes)
  if(BRIVO_PRE_COMPILAR)
    target_precompile_headers(brivo_apoio_testes PRIVATE ${BRIVO_PRE_COMPILADOS}
      <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endfunction()

# brivo_tabela_recursos(ALVO PASTA FUNCAO [DEPENDE arquivo]): uma biblioteca com os arquivos de
# PASTA comprimidos (Brotli) numa TabelaRecursos devolvida por FUNCAO(). Sem DEPENDE, refeita
# quando um arquivo da pasta muda; com DEPENDE (uma pasta gerada no build, cujos nomes mudam a
# cada build), quando esse arquivo muda.
function(brivo_tabela_recursos alvo pasta funcao)
  cmake_parse_arguments(T "" "DEPENDE" "" ${ARGN})
  if(T_DEPENDE)
    set(arquivos ${T_DEPENDE})
  else()
    file(GLOB_RECURSE arquivos CONFIGURE_DEPENDS ${pasta}/*)
  endif()
  set(saida ${CMAKE_CURRENT_BINARY_DIR}/${alvo}.cpp)
  add_custom_command(OUTPUT ${saida}
    COMMAND gerar-recursos ${pasta} ${saida} ${funcao}
    DEPENDS gerar-recursos ${arquivos}
    COMMENT "Comprimindo ${pasta}" VERBATIM)
  add_library(${alvo} STATIC ${saida})
  target_link_libraries(${alvo} PUBLIC brivo_casca_tabelas)
endfunction()

# O código que a partida, o registro e uma chamada rodam, junto numa ponta do executável: o
# núcleo mapeia de uma vez a janela de 64 kB em volta de cada página de código tocada, e com essas
# funções espalhadas quase todo o código ficava residente numa chamada. A ordem vem de um perfil
# (cmake/ordem_codigo.txt, feita por scripts/ordem-codigo.py); uma função nova ou renomeada que
# não está nela só fica fora do grupo, e o build avisa quando são muitas
# (scripts/conferir-ordem-codigo.sh). O gold é o ligador do binutils que lê uma ordem de seções;
# com --rosegment as constantes e as tabelas de exceções ficam num segmento sem execução, como o
# ligador padrão as põe. Só nos builds otimizados comuns (BRIVO_OTIMIZAR_TAMANHO).
option(BRIVO_ORDEM_CODIGO "Código que roda numa chamada junto no executável (ligador gold)" ON)
function(brivo_ordenar_codigo alvo)
  if(NOT BRIVO_ORDEM_CODIGO OR NOT BRIVO_OTIMIZAR_TAMANHO)
    return()
  endif()
  set(ordem ${CMAKE_SOURCE_DIR}/cmake/ordem_codigo.txt)
  target_link_options(${alvo} PRIVATE -fuse-ld=gold -Wl,--rosegment -Wl,--section-ordering-file,${ordem})
  set_property(TARGET ${alvo} APPEND PROPERTY LINK_DEPENDS ${ordem})
  # Depois de ligar, um aviso quando uma parte grande da ordem já não existe no executável (a
  # ordem envelheceu com renomeações): custa um nm.
  add_custom_command(TARGET ${alvo} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/conferir-ordem-codigo.sh $<TARGET_FILE:${alvo}> ${ordem}
    VERBATIM)
endfunction()
