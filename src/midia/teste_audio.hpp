#pragma once
// Os testes de microfone e de alto-falante da tela de áudio, fora de chamada: um medidor de
// nível vivo no microfone escolhido e um tom curto no alto-falante. Não se coordenam com os
// fluxos de uma chamada em andamento.

#include "midia/plataforma_audio.hpp"
#include "midia/quadro.hpp"
#include "nucleo/resultado.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brivo::midia {

/// O nível de um quadro, de 0 a 100: linear em dB de -60 dBFS (0) até o fundo de escala (100).
std::uint32_t nivel_quadro(const Quadro& quadro);

/// O tom de teste: 500 ms de 440 Hz a 0,28 do fundo de escala, a 8000 Hz, com 20 ms de
/// subida e 50 ms de descida.
Quadro gerar_tom_de_teste();

/// O último nível medido pelo teste do microfone (0 sem teste).
std::uint32_t nivel_microfone();

/// Bloqueante (pool de bloqueio): encerra um teste anterior e inicia o medidor numa thread
/// própria, que serve o laço de áudio do microfone a cada 20 ms, esperando até `prazo` que o
/// microfone abra. A thread segura a plataforma enquanto vive. Falha com a frase da interface.
nucleo::Resultado<void> iniciar_teste_microfone(std::shared_ptr<PlataformaAudio> plataforma,
                                                std::optional<std::string> nome,
                                                std::chrono::milliseconds prazo = std::chrono::seconds(5));

/// Bloqueante: encerra o medidor (acorda a thread e a junta; na volta o microfone e o laço já
/// saíram) e zera o nível. Nunca falha.
void parar_teste_microfone();

/// Espera até `prazo` que toda thread de medidor, inclusive as soltas por prazo vencido, tenha
/// terminado; chamado no fim do processo antes de fechar a biblioteca de áudio.
bool aguardar_medidores(std::chrono::milliseconds prazo);

/// Bloqueante: toca o tom de teste e volta 700 ms depois de abrir a saída.
nucleo::Resultado<void> tocar_tom_de_teste(PlataformaAudio& plataforma, const std::optional<std::string>& nome);

}  // namespace brivo::midia
