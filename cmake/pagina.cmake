# A página da janela (frontend/): o build do Vite vai para ${CMAKE_BINARY_DIR}/pagina, e de lá
# para a tabela de recursos embutida no executável. O código-fonte não recebe nada além de
# frontend/node_modules (ignorado pelo git), de onde o Vite e os testes da página importam.
#   - npm ci só roda quando package-lock.json, package.json ou .npmrc mudam (ou quando falta
#     node_modules): a saída dele é o lock escondido que o npm escreve em node_modules;
#   - vite build roda quando qualquer arquivo de frontend/src, frontend/public, o index.html, a
#     configuração do Vite ou os módulos instalados mudam;
#   - gerar-recursos reescreve a tabela só quando ela muda: um build do Vite com o mesmo
#     resultado não recompila nada.

set(BRIVO_FRONTEND ${CMAKE_SOURCE_DIR}/frontend)
set(BRIVO_PAGINA_DIST ${CMAKE_BINARY_DIR}/pagina)

find_program(BRIVO_NODE node)
find_program(BRIVO_NPM npm)
if(NOT BRIVO_NODE OR NOT BRIVO_NPM)
  message(FATAL_ERROR "A página precisa do Node.js e do npm: rode scripts/instalar-dependencias.sh")
endif()
execute_process(COMMAND ${BRIVO_NODE} --version OUTPUT_VARIABLE BRIVO_NODE_VERSAO
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^v" "" BRIVO_NODE_VERSAO "${BRIVO_NODE_VERSAO}")
if(BRIVO_NODE_VERSAO VERSION_LESS 18.19)
  message(FATAL_ERROR "A página precisa do Node.js 18.19 ou mais novo (achado: ${BRIVO_NODE_VERSAO})")
endif()

# brivo_pagina(ALVO FUNCAO): a biblioteca ALVO com o build da página numa TabelaRecursos
# devolvida por FUNCAO(). Também define o alvo `pagina` (só o build do Vite).
function(brivo_pagina alvo funcao)
  set(modulos ${BRIVO_FRONTEND}/node_modules/.package-lock.json)
  # --ignore-scripts: nenhum script de instalação dos pacotes roda (o esbuild já vem no pacote
  # da plataforma, que o lock fixa com o hash). --prefer-offline: o cache do npm antes da rede.
  add_custom_command(OUTPUT ${modulos}
    COMMAND ${BRIVO_NPM} ci --no-audit --no-fund --prefer-offline --ignore-scripts --loglevel=warn
    DEPENDS ${BRIVO_FRONTEND}/package-lock.json ${BRIVO_FRONTEND}/package.json ${BRIVO_FRONTEND}/.npmrc
    WORKING_DIRECTORY ${BRIVO_FRONTEND}
    COMMENT "npm ci em frontend/" VERBATIM)

  file(GLOB_RECURSE fontes CONFIGURE_DEPENDS ${BRIVO_FRONTEND}/src/* ${BRIVO_FRONTEND}/public/*)
  set(carimbo ${CMAKE_BINARY_DIR}/pagina.carimbo)
  add_custom_command(OUTPUT ${carimbo}
    COMMAND ${CMAKE_COMMAND} -E env BRIVO_DIST=${BRIVO_PAGINA_DIST}
            ${BRIVO_NODE} node_modules/vite/bin/vite.js build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${carimbo}
    DEPENDS ${modulos} ${fontes} ${BRIVO_FRONTEND}/index.html ${BRIVO_FRONTEND}/vite.config.js ${BRIVO_FRONTEND}/.env
    WORKING_DIRECTORY ${BRIVO_FRONTEND}
    COMMENT "vite build da página para ${BRIVO_PAGINA_DIST}" VERBATIM)
  add_custom_target(pagina DEPENDS ${carimbo})

  brivo_tabela_recursos(${alvo} ${BRIVO_PAGINA_DIST} ${funcao} DEPENDE ${carimbo})
endfunction()
