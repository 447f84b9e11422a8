#pragma once
// Peças do analisador de URLs partilhadas entre os estados e o analisador de hosts. Privado de
// src/nucleo/url_*.cpp.

#include "nucleo/texto.hpp"
#include "nucleo/url_padrao.hpp"

#include <string>
#include <string_view>

namespace brivo::nucleo::url_detalhe {

inline constexpr int fim = -1;

inline bool alfa(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool digito(int c) { return c >= '0' && c <= '9'; }
inline bool hexa(int c) { return digito(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline int valor_hexa(char c) { return digito(c) ? c - '0' : minuscula_ascii(c) - 'a' + 10; }

// Conjuntos de codificação percentual (URL Standard §1.3), sobre bytes UTF-8.
enum class Conjunto { controle_c0, fragmento, consulta, consulta_especial, caminho, credencial };

void anexar_codificado(std::string& destino, unsigned char c, Conjunto conjunto);
std::string codificado(std::string_view texto, Conjunto conjunto);

/// Host parser (§3.5); `opaco` para esquemas não especiais.
Resultado<std::string, ErroUrl> analisar_host(std::string_view entrada, bool opaco);

}  // namespace brivo::nucleo::url_detalhe
