#pragma once
// Quem pode chamar o quê pela ponte. A página chama dois tipos de comando: os do núcleo (pelo
// nome, "tui_discar") e os da casca ("plugin:window|set_size": o plugin, uma barra e o comando).
// Os da casca só valem nas janelas "main" e "diagnostico" e só da origem das páginas do
// próprio aplicativo; os do núcleo valem em qualquer janela do aplicativo, também só dessa
// origem. Uma página de outra origem não chama nada.

#include <string_view>

namespace brivo::casca {

/// O esquema e o host de onde a janela serve a página embutida: brivo://app/index.html.
inline constexpr std::string_view esquema_paginas = "brivo";
inline constexpr std::string_view origem_paginas = "brivo://app";
/// O prefixo de um comando da casca no nome que a página manda.
inline constexpr std::string_view prefixo_plugin = "plugin:";

enum class Origem { local, remota };

/// local só para o endereço da própria página (brivo://app, seguido de "/", "?", "#" ou nada).
Origem origem_do_endereco(std::string_view uri);

/// A chave "plugin|comando" está concedida à janela `rotulo` para uma página dessa origem: as
/// concedidas são as linhas da tabela dos comandos da casca (comandos_casca.hpp).
bool comando_casca_permitido(std::string_view chave, std::string_view rotulo, Origem origem);

/// Os comandos do núcleo: qualquer janela do aplicativo, só a origem local.
inline bool comando_nucleo_permitido(Origem origem) { return origem == Origem::local; }

}  // namespace brivo::casca
