#pragma once
// A identidade do aplicativo diante do sistema: o identificador do bundle dá o nome do
// arquivo de início automático e o nome do serviço no chaveiro; mudá-lo perde a sessão
// salva e o início automático de quem já usa o aplicativo.

#include <string_view>

namespace brivo::app {

inline constexpr std::string_view identificador_aplicativo = "app.brivoorvento.tui";
inline constexpr std::string_view nome_aplicativo = "Brivo Tui";
/// A versão que roda: a que a atualização compara com a do manifesto.
inline constexpr std::string_view versao_aplicativo = "0.1.12";

}  // namespace brivo::app
