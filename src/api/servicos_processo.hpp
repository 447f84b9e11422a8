#pragma once
// O chaveiro da sessão do painel é um serviço do processo, escolhido por quem monta o
// programa (o aplicativo e o driver usam o Secret Service; os testes, um chaveiro em memória).

#include "api/chaveiro.hpp"

#include <memory>

namespace brivo::api {

/// Instala o chaveiro usado por toda aplicação de sessão a partir daqui. Chame na partida,
/// antes do primeiro comando. Sem chaveiro instalado a entrada funciona, mas a sessão não é
/// salva (um aviso vai para o log).
void instalar_chaveiro_painel(std::shared_ptr<Chaveiro> chaveiro);

/// O chaveiro instalado, ou nulo.
std::shared_ptr<Chaveiro> chaveiro_painel();

}  // namespace brivo::api
