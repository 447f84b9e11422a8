#pragma once
// O despachante dos comandos da página: acha o comando pelo nome e roda o corpo na hora
// (síncronos, na thread que chama) ou como uma tarefa própria no runtime (assíncronos).
// Cada comando tratado responde exatamente uma vez; nada lança através daqui.

#include "app/comando.hpp"

#include <span>
#include <string>
#include <string_view>

namespace brivo::app {

/// Todos os comandos registrados pelas áreas, montada no primeiro uso.
std::span<const DefinicaoComando> tabela_comandos();

/// A definição do comando com esse nome exato (caixa e espaços contam), ou nulo. Não aloca:
/// compara o tamanho e depois os bytes.
const DefinicaoComando* encontrar_comando(std::string_view nome);

/// true: o comando existe e a resposta foi ou será enviada por `resolvedor` (que é movido).
/// false: o nome não é de comando nenhum; nada foi enviado e `resolvedor` continua com quem
/// chamou, que responde texto_comando_nao_encontrado.
/// Chamado na thread principal. A invocação é movida (nunca copiada) para a tarefa de um
/// comando assíncrono. Os argumentos nunca vão para o log.
bool despachar_comando_ipc(Ambiente& ambiente, Invocacao&& invocacao, Resolvedor&& resolvedor);

/// Roda um comando já achado: síncrono aqui mesmo, assíncrono como tarefa no runtime do
/// ambiente. Responde exatamente uma vez; uma exceção do corpo vira a falha do comando e uma
/// linha de log.
void executar_comando(const DefinicaoComando& definicao, Ambiente& ambiente, Invocacao&& invocacao,
                      Resolvedor&& resolvedor);

/// "Command {} not found".
std::string texto_comando_nao_encontrado(std::string_view nome);

}  // namespace brivo::app
