#pragma once
// O número discado: a normalização que a discagem aplica ao que o usuário digitou e o rótulo
// do contato que a linha de log da discagem mostra.

#include "api/contato.hpp"
#include "nucleo/resultado.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brivo::sip {

/// Apara os espaços Unicode das pontas e percorre os caracteres: dígitos ASCII, "*" e "#"
/// ficam; "+" fica só enquanto nada ficou; tab, LF, CR, espaço, "(", ")", "-" e "." saem;
/// qualquer outro caractere (letra, outra pontuação, não ASCII) recusa o número. Nada que
/// sobre é "Informe o número que deseja chamar.".
nucleo::Resultado<std::string> validar_numero_discado(std::string_view texto);

/// "{nome} ({tipo})" do contato; nada sem contato.
std::optional<std::string> rotular_contato(const std::optional<api::Contato>& contato);
/// O rótulo, ou "número externo" quando não há.
std::string rotulo_numero_externo(const std::optional<std::string>& rotulo);

}  // namespace brivo::sip
