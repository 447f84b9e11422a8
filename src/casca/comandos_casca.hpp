#pragma once
// A tabela dos comandos da casca que a página chama ("plugin:window|set_size" chega aqui como
// "window|set_size"): uma linha por comando, o nome e a função que o atende na thread
// principal. A tabela é também a lista do que as janelas do aplicativo podem pedir à casca
// (permissoes.hpp): um comando novo é uma linha nela, e fica permitido com ela. O que a casca
// não faz nesta plataforma também tem a sua linha, que responde isso claramente; o que fica
// fora da tabela é recusado antes de chegar aqui.

#include <span>
#include <string_view>

namespace brivo::casca {

/// O comando em andamento, como a função da linha o recebe (definido em comandos_casca.cpp).
struct PedidoCasca;

/// Uma linha: a chave "plugin|comando" exata e a função que responde.
struct DefinicaoComandoCasca {
    std::string_view nome;
    void (*executar)(PedidoCasca&);
};

/// As linhas, em ordem de nome (dois corpos com o mesmo nome são erro de montagem).
std::span<const DefinicaoComandoCasca> tabela_comandos_casca();

/// A linha da chave, ou nulo.
const DefinicaoComandoCasca* encontrar_comando_casca(std::string_view chave);

}  // namespace brivo::casca
