# cmake -DENTRADA=ca-certificates.crt -DSAIDA=raizes_embutidas.cpp -P embutir_raizes.cmake
# Gera a fonte com o conjunto de raízes em PEM. Só os blocos de certificado entram.
file(STRINGS "${ENTRADA}" linhas)
set(pem "")
set(dentro FALSE)
set(total 0)
foreach(linha IN LISTS linhas)
  if(linha STREQUAL "-----BEGIN CERTIFICATE-----")
    set(dentro TRUE)
    math(EXPR total "${total} + 1")
  endif()
  if(dentro)
    string(APPEND pem "${linha}\n")
  endif()
  if(linha STREQUAL "-----END CERTIFICATE-----")
    set(dentro FALSE)
  endif()
endforeach()
if(total EQUAL 0)
  message(FATAL_ERROR "nenhum certificado em ${ENTRADA}")
endif()
file(WRITE "${SAIDA}.tmp"
"// Gerado na compilação a partir de ${ENTRADA} (${total} certificados). Não edite.
#include \"api/raizes_certificados.hpp\"

namespace brivo::api {
namespace {
// Literal em pedaços: cada certificado é um literal próprio, concatenado pelo compilador.
constexpr char pem_das_raizes[] =
")
string(REPLACE "-----END CERTIFICATE-----\n" "-----END CERTIFICATE-----\n)PEM\"\nR\"PEM(" pem "${pem}")
file(APPEND "${SAIDA}.tmp" "R\"PEM(${pem})PEM\";\n}  // namespace\n\nstd::string_view raizes_certificados_embutidas() { return {pem_das_raizes, sizeof(pem_das_raizes) - 1}; }\n\n}  // namespace brivo::api\n")
file(COPY_FILE "${SAIDA}.tmp" "${SAIDA}" ONLY_IF_DIFFERENT)
file(REMOVE "${SAIDA}.tmp")
